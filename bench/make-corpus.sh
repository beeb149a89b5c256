#!/usr/bin/env bash
# Assembles the XML parse benchmark's corpus in bench/corpus/ (not kept in git) from
# files of installed Debian packages (scripts/deps.sh bench) plus one generated file.
#   bench/make-corpus.sh
# Classes (file name prefixes): large-, medium-, utf8-, small/ (a folder of small files),
# records- (generated, about 20 MB of elements with attributes).
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
rm -rf "$out"
mkdir -p "$out/small"

copy() { # copy <source> <target>: fails loudly when a package file is missing
  [ -f "$1" ] || { echo "missing $1 (run scripts/deps.sh bench)" >&2; exit 1; }
  cp "$1" "$out/$2"
}

copy /usr/share/gir-1.0/Gtk-3.0.gir large-Gtk-3.0.gir.xml
copy /usr/share/mime/packages/freedesktop.org.xml medium-freedesktop.org.xml
copy /usr/share/khronos-api/gl.xml medium-gl.xml
copy /usr/share/xml/iso-codes/iso_639-3.xml medium-iso_639-3.xml
copy /usr/share/unicode/cldr/common/main/zh.xml utf8-cldr-zh.xml
for f in /usr/share/fontconfig/conf.avail/*.conf /etc/fonts/fonts.conf; do
  [ -f "$f" ] && cp "$f" "$out/small/$(basename "$f").xml"
done

# Records: elements with attributes, some text, an entity now and then.
awk 'BEGIN {
  srand(7);
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  print "<records generator=\"make-corpus\">";
  size = 0; i = 0;
  while (size < 20 * 1024 * 1024) {
    line = sprintf("  <record id=\"%d\" name=\"item-%d\" price=\"%.2f\" active=\"%s\" category=\"cat%d\"><note>Record number %d &amp; friends</note><tag k=\"colour\" v=\"c%d\"/></record>",
                   i, i, rand() * 1000, (i % 3 ? "true" : "false"), i % 17, i, i % 251);
    print line;
    size += length(line) + 1; i++;
  }
  print "</records>";
}' > "$out/records-20mb.xml"

ls -l "$out" "$out/small" | awk '{print $5, $9}'
