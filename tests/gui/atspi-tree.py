#!/usr/bin/python3
"""Prints every accessible object on the accessibility bus as a JSON list.

Each object: app, role, name, text, value, x, y, width, height (screen extents), states.
Written to the file named by the first argument, or to standard output.
Run by the GUI bench with the system Python (it needs gi.repository.Atspi).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 64
MAX_OBJECTS = 20000


def describe(obj, app_name):
    item = {"app": app_name, "role": "", "name": "", "text": "", "value": 0.0,
            "x": 0, "y": 0, "width": 0, "height": 0, "states": []}
    try:
        item["role"] = obj.get_role_name() or ""
        item["name"] = obj.get_name() or ""
    except Exception:
        return None
    try:
        text = obj.get_text_iface()
        if text is not None:
            item["text"] = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)) or ""
    except Exception:
        pass
    try:
        value = obj.get_value_iface()
        if value is not None:
            item["value"] = float(Atspi.Value.get_current_value(value))
    except Exception:
        pass
    try:
        component = obj.get_component_iface()
        if component is not None:
            r = Atspi.Component.get_extents(component, Atspi.CoordType.SCREEN)
            item.update(x=r.x, y=r.y, width=r.width, height=r.height)
    except Exception:
        pass
    try:
        item["states"] = sorted(s.value_nick for s in obj.get_state_set().get_states())
    except Exception:
        pass
    return item


def walk(obj, app_name, depth, out):
    if depth > MAX_DEPTH or len(out) >= MAX_OBJECTS:
        return
    item = describe(obj, app_name)
    if item is None:
        return
    out.append(item)
    try:
        count = obj.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            walk(child, app_name, depth + 1, out)


def main():
    Atspi.set_timeout(10000, 30000)
    out = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            app_name = app.get_name() or "" if app is not None else ""
        except Exception:
            continue
        if app is not None:
            walk(app, app_name, 0, out)
    text = json.dumps(out, ensure_ascii=False)
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        print(text)


if __name__ == "__main__":
    main()
