// The node model: name tables, node lists, nodes, attributes, paths, values, cloning
// and the lifetime of reference-counted objects.

#include "ZorXmlInternal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zorxml {
namespace {

// Runs f and expects an EXmlError (or a subclass) with exactly `message`.
void ExpectXmlError(const std::function<void()>& f, const std::string& message)
{
    // The expected outcome is the first catch branch. ADD_FAILURE records a failure without
    // throwing, so the report made after f() returns does not end up in the catch-all below, and
    // the calling test goes on. The whole message is compared, not a part of it, so a change of
    // one character in an error text breaks the tests that quote it.
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EXmlError& e) {
        EXPECT_EQ(e.what(), message);
    } catch (...) {
        ADD_FAILURE() << "wrong exception type, expected: " << message;
    }
}

// Gives the implementation object behind an interface reference, so that tests can look at state
// the interface does not show, such as ChildList() being null. The result is a plain pointer: it
// stays usable only while a reference or the tree keeps the node alive.
template <class T>
TXmlNode* Obj(const TXmlRef<T>& node) { return TXmlNode::FromInterface(node.get()); }

// A compact picture of a subtree that touches nothing (no child list is created):
//   element   name[attr=text ...](children) or name=value
//   text      "text"   CDATA  <![text]>   comment  <!--text-->   PI  ?target[attrs]data
void Dump(TXmlNode* node, std::string& out)
{
    // Walks the stored array by index and prints the pairs in their order, parted by one space, as
    // in [a=1 b=2]. Without attributes it prints nothing, not even brackets. Values pass through
    // ValueToText, so integer 1 and string "1" look alike here; tests that care about the kind ask
    // AttrKind.
    auto attrs = [&] {
        if (!node->AttrCountRaw())
            return;
        out += '[';
        for (int32_t i = 0; i < node->AttrCountRaw(); ++i) {
            if (i)
                out += ' ';
            out += HandleText(node->Attrs()[i].Name);
            out += '=';
            out += ValueToText(node->Attrs()[i].Value);
        }
        out += ']';
    };
    // Prints the children in list order and recurses through the outer Dump. It goes through
    // Children(), not GetChildNodes(), because the latter creates a list and turns a stored value
    // into a text node, which would change the tree being looked at.
    auto children = [&] {
        if (!node->HasChildren())
            return;
        out += '(';
        bool first = true;
        for (TXmlNode* child : node->Children()) {
            if (!first)
                out += ' ';
            first = false;
            Dump(child, out);
        }
        out += ')';
    };
    // The casts below rely on NodeType() naming the concrete class, so each case may use the
    // accessors of its own class. Text, CDATA and comments are printed from what they store, not
    // through GetText(), so blanks show up even where GetText() would trim them.
    switch (node->NodeType()) {
    case kXmlElementNode: {
        auto* element = static_cast<TXmlElement*>(node);
        out += HandleText(element->Name());
        attrs();
        children();
        // A value stored in the element itself is printed after the children with an equals sign.
        // This keeps two states apart that read as the same text: v=3 is an element holding the
        // value 3, v("3") is an element with a text child.
        if (!element->StoredValue().IsEmpty())
            out += fmt::format("={}", ValueToText(element->StoredValue()));
        break;
    }
    case kXmlTextNode:
        out += '"' + ValueToText(static_cast<TXmlText*>(node)->Value()) + '"';
        break;
    case kXmlCDATANode:
        out += "<![" + static_cast<TXmlCDATASection*>(node)->Text() + "]>";
        break;
    case kXmlCommentNode:
        out += "<!--" + static_cast<TXmlComment*>(node)->Text() + "-->";
        break;
    // Target and data follow each other without a separator, so target p with data d prints as
    // ?pd, and with an attribute pa=1 in between as ?p[pa=1]d.
    case kXmlProcessingInstructionNode:
        out += "?" + std::string(HandleText(static_cast<TXmlProcessingInstruction*>(node)->Target()));
        attrs();
        out += static_cast<TXmlProcessingInstruction*>(node)->Data();
        break;
    case kXmlDocumentNode:
        out += "#doc";
        attrs();
        children();
        break;
    default:
        out += "?other";
    }
}

// Convenience form for interface references; it starts with an empty string and hands the
// implementation object to the recursive form above.
template <class T>
std::string Dump(const TXmlRef<T>& node)
{
    std::string out;
    Dump(Obj(node), out);
    return out;
}

// The launcher's data file as a tree: operators[default=0](operator[name=one url=k1]).
TXmlRef<IXmlDocument> OperatorsDocument()
{
    // The default attribute is set as an integer while name and url are strings. Callers look the
    // elements up again by path, since the local references end here and the returned document
    // keeps the tree alive.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> root = doc->AddChildElement("operators");
    root->SetAttrInt("default", 0);
    TXmlRef<IXmlElement> op = root->AddChildElement("operator");
    op->SetAttrText("name", "one");
    op->SetAttrText("url", "k1");
    return doc;
}

// =====================================================================================
// Name table
// =====================================================================================

TEST(XmlNameTable, HashOfNames)
{
    // The last column is the hash modulo the 1009 buckets of the table. For "xml" the hash
    // 0x0007D811 is 514065, and 514065 - 509 * 1009 = 484. A change of the hash function or of the
    // bucket count breaks these rows.
    struct Case {
        const char* name;
        uint32_t hash;
        uint32_t bucket;
    };
    const Case cases[] = {
        {"abc", 407846, 407846 % 1009},
        {"encoding", 0xD3195CC7, 151},
        {"#cdata-section", 0x32A8AD42, 196},
        {"name", 0x01D32F61, 345},
        {"xml", 0x0007D811, 484},
        {"operator", 0x64CF3A6C, 564},
        {"#document", 0xFDD1DD82, 733},
        {"#text", 0x25095B68, 773},
        {"operators", 0x989DD5DF, 966},
        {"url", 0x00078753, 1003},
    };
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    // The same table serves all rows. Five of the names (encoding, #cdata-section, xml, #document,
    // #text) are in it from the start, so Intern finds them; the others are added. Both ways must
    // lead to the same hash and bucket.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TXmlNameTable::HashOf(c.name), c.hash);
        TNameHandle h = table->Intern(c.name);
        EXPECT_EQ(TXmlNameTable::NameHash(h), c.hash);
        EXPECT_EQ(table->NameByHash(c.hash), h);
        // The name sits in the bucket of its hash.
        bool found = false;
        // The loop looks at the whole bucket and demands handle and hash at the same index. It
        // does not expect the name at a fixed position, because a bucket can hold several names.
        for (uint32_t i = 0; i < table->BucketSize(c.bucket); ++i)
            found |= table->BucketName(c.bucket, i) == h && table->BucketHash(c.bucket, i) == c.hash;
        EXPECT_TRUE(found);
    }
}

// Handles stand for texts: two names are equal exactly when their handles are the same pointer,
// which lets the other code compare names without reading characters. The test covers the cases
// this depends on: equal text from another buffer, different case, the empty name and a very long
// one.
TEST(XmlNameTable, InterningGivesOneHandlePerText)
{
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    EXPECT_EQ(table->BucketCount(), 1009u);
    // A new table is not empty: it starts with the six predefined names that
    // PredefinedNamesInOrder goes through.
    EXPECT_EQ(table->NameCount(), 6u);
    TNameHandle a = table->Intern("item");
    std::string sameText = "item";
    EXPECT_EQ(table->Intern(sameText), a);
    EXPECT_NE(table->Intern("Item"), a); // case-sensitive
    // The empty text has no entry of its own. It maps to the null handle, and the null handle maps
    // back to the empty text and to hash 0, so "no name" needs no special case in the callers.
    EXPECT_EQ(table->Intern(""), nullptr);
    EXPECT_EQ(table->NameText(nullptr), "");
    EXPECT_EQ(table->NameText(a), "item");
    EXPECT_EQ(HandleText(a), "item");
    // "item" has four characters, so index 4 is the one after the last. The stored name is closed
    // by a zero character there.
    EXPECT_EQ(a->Data()[4], '\0');
    // Six predefined names plus "item" and "Item" make eight. The second Intern of "item" and the
    // empty name added nothing.
    EXPECT_EQ(table->NameCount(), 8u);
    EXPECT_EQ(TXmlNameTable::NameHash(nullptr), 0u);
    EXPECT_EQ(table->NameByHash(TXmlNameTable::HashOf("absent")), nullptr);

    // A long name gets storage of its own and stays intact next to short ones.
    std::string longName(10000, 'n');
    TNameHandle big = table->Intern(longName);
    TNameHandle small = table->Intern("after");
    EXPECT_EQ(HandleText(big), longName);
    EXPECT_EQ(HandleText(small), "after");
    // Looked up after another name was added, the long name must still be found by its content and
    // give the handle it had before.
    EXPECT_EQ(table->Intern(longName), big);
}

TEST(XmlNameTable, PredefinedNamesInOrder)
{
    // The table keeps the handles of these names at hand. They have to be the very handles that
    // Intern returns for the same text, otherwise a name read from input and the cached one would
    // count as different.
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    const TNameHandle cached[] = {table->TextName(), table->CDATASectionName(), table->CommentName(),
                                  table->DocumentName(), table->XmlName(), table->EncodingName()};
    const char* texts[] = {"#text", "#cdata-section", "#comment", "#document", "xml", "encoding"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(HandleText(cached[i]), texts[i]);
        EXPECT_EQ(table->Intern(texts[i]), cached[i]);
    }
}

TEST(XmlNameTable, ResetKeepsOldHandlesUsable)
{
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    TNameHandle item = table->Intern("item");
    TNameHandle gone = table->Intern("gone");
    TNameHandle text = table->TextName();
    // After Reset the count is back at six and "gone" is no longer found by its hash, yet its
    // handle is still read further down. The storage of the names therefore has to stay in place
    // while the lookup is emptied; nodes may still hold such handles.
    table->Reset();
    EXPECT_EQ(table->NameCount(), 6u);
    EXPECT_EQ(table->NameByHash(TXmlNameTable::HashOf("gone")), nullptr);
    EXPECT_EQ(table->TextName(), text);
    EXPECT_EQ(table->Intern("#text"), table->TextName());
    // Old handles stay readable, and interning the text again gives the same handle.
    EXPECT_EQ(HandleText(gone), "gone");
    EXPECT_EQ(table->Intern("item"), item);
    EXPECT_EQ(table->NameCount(), 7u);
    // A second reset in a row finds just the predefined names in use. It must not lose what the
    // first one put aside: "item" comes back with its old handle, and the count is 6 + 1 = 7.
    table->Reset();
    table->Reset();
    EXPECT_EQ(table->Intern("item"), item);
    EXPECT_EQ(table->NameCount(), 7u);
}

TEST(XmlNameTable, QueryInterfaceIsNotSupported)
{
    TXmlRef<IXmlNameTable> table = MakeXmlNameTable();
    // The variable starts with its own address, simply to be non-null. Only then does the null
    // seen after the call prove that QueryInterface cleared the output on failure.
    void* object = &object;
    EXPECT_EQ(table->QueryInterface(nullptr, &object), kXmlNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(table->TargetObject(), nullptr);
}

// =====================================================================================
// Array growth
// =====================================================================================

TEST(XmlArrays, GrowthSteps)
{
    // Every step grows; small arrays grow by little, large ones by a fixed share, so that
    // filling an array takes a number of steps logarithmic in its size.
    int steps = 0;
    // The two bounds meet above 64: the step is at most and at least a quarter of the capacity, so
    // 100 must become 125. Below that a step may be up to 16. The end value of ten million keeps
    // the additions far from the limit of int32_t.
    for (int32_t capacity = 0; capacity < 10'000'000; capacity = GrowCapacity(capacity), ++steps) {
        const int32_t next = GrowCapacity(capacity);
        ASSERT_GT(next, capacity);
        EXPECT_LE(next - capacity, std::max(16, capacity / 4)) << capacity;
        if (capacity > 64) {
            EXPECT_GE(next - capacity, capacity / 4) << capacity;
        }
    }
    // From 64 to ten million at a quarter per step takes roughly 54 steps, since 1.25 to the power
    // of 54 is about 170000. The rest of the 80 is room for the small capacities at the start.
    EXPECT_LT(steps, 80);

    // Child lists and attribute arrays grow by those steps, one at a time, as items come.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> root = doc->AddChildElement("r");
    // Both vectors hold capacities below 100, in the order they occur. The list must pass through
    // exactly the values of GrowCapacity, without leaving one out or reserving ahead.
    std::vector<int32_t> capacities, expected;
    for (int32_t capacity = GrowCapacity(0); capacity < 100; capacity = GrowCapacity(capacity))
        expected.push_back(capacity);
    for (int i = 0; i < 100; ++i) {
        root->AddChildElement("c");
        root->SetAttrInt(fmt::format("a{}", i), i);
        int32_t cap = Obj(root)->ChildList()->Capacity();
        ASSERT_GE(cap, i + 1);
        // A capacity is noted once, when it differs from the last one noted. Values of 100 and
        // more are left out here as they are in the expected series; otherwise the final step,
        // which holds all 100 children, would be one entry too many.
        if (cap < 100 && (capacities.empty() || capacities.back() != cap))
            capacities.push_back(cap);
    }
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(root->AttrCount(), 100);
}

// =====================================================================================
// Attributes
// =====================================================================================

class XmlAttrs : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the document has to stand before
    // the element made from it. gtest builds a new fixture for each test, so no attribute is
    // carried from one test to the next.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
};

// A lookup by text interns the text first and then compares handles. Asking for an attribute that
// does not exist therefore still adds a name to the table, here one, while the element stays
// without attributes.
TEST_F(XmlAttrs, AbsentNameIsInternedByLookup)
{
    TXmlRef<IXmlNameTable> table = e->GetNameTable();
    uint32_t before = static_cast<TXmlNameTable*>(table->TargetObject())->NameCount();
    EXPECT_EQ(e->AttrText("fresh", "dflt"), "dflt");
    EXPECT_EQ(static_cast<TXmlNameTable*>(table->TargetObject())->NameCount(), before + 1);
    TNameHandle h = table->Intern("fresh");
    EXPECT_EQ(e->AttrText(h, "x"), "x");
    e->SetAttrText("fresh", "v");
    // Setting the attribute uses the handle that the failed lookup created, so the name is not
    // stored a second time.
    EXPECT_EQ(e->AttrNameHandleAt(0), h);
}

// A stored string is converted on reading, an integer is returned as it is, and an absent
// attribute gives the default. A string that is no number raises instead of falling back to the
// default. The expected message names Boolean as the target type although an integer was asked
// for; it is compared literally.
TEST_F(XmlAttrs, IntGetterOnAbsentStringAndBadValues)
{
    struct Case {
        const char* description;
        std::function<void()> setup;
        int32_t expected;
        const char* error;
    };
    const Case cases[] = {
        {"absent", [] {}, 0, nullptr},
        {"string 3", [&] { e->SetAttrText("default", "3"); }, 3, nullptr},
        {"integer 7", [&] { e->SetAttrInt("default", 7); }, 7, nullptr},
        {"not a number", [&] { e->SetAttrText("default", "x"); }, 0,
         "Could not convert variant of type (String) into type (Boolean)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Every row begins with an element without attributes. Without this the value of the row
        // before would still be there, and a row could pass on it.
        e->ClearAttrs();
        c.setup();
        if (c.error)
            ExpectXmlError([&] { e->AttrInt("default", 0); }, c.error);
        else
            EXPECT_EQ(e->AttrInt("default", 0), c.expected);
    }
}

TEST_F(XmlAttrs, SettingAppendsOnceAndKeepsOrder)
{
    e->SetAttrText("a", "1");
    e->SetAttrText("b", "2");
    e->SetAttrInt("default", 1);
    EXPECT_EQ(Dump(e), "e[a=1 b=2 default=1]");
    // Setting a name that exists replaces the value in its place: default stays third and a stays
    // first. A new name goes to the end. The order shows in the written text, so an implementation
    // that deletes and appends would change documents.
    e->SetAttrInt("default", 2);
    e->SetAttrText("a", "x");
    EXPECT_EQ(Dump(e), "e[a=x b=2 default=2]");
    EXPECT_EQ(e->AttrKind("default"), varInteger);
    EXPECT_EQ(e->AttrKind("a"), varString);
    // For a missing attribute the kind is varString, the same as for a stored string. AttrKind
    // alone cannot tell whether an attribute exists; HasAttr does.
    EXPECT_EQ(e->AttrKind("absent"), varString);
    EXPECT_EQ(e->AttrCount(), 3);
    EXPECT_EQ(e->AttrNameAt(1), "b");

    e->DeleteAttr("a");
    EXPECT_EQ(Dump(e), "e[b=2 default=2]");
    // Deleting an absent name is no error and leaves the others as they are.
    e->DeleteAttr("absent");
    EXPECT_EQ(Dump(e), "e[b=2 default=2]");
    e->DeleteAttr(e->GetNameTable()->Intern("default"));
    EXPECT_EQ(Dump(e), "e[b=2]");
    EXPECT_TRUE(e->HasAttr("b"));
    EXPECT_FALSE(e->HasAttr("a"));
    e->ClearAttrs();
    EXPECT_EQ(e->AttrCount(), 0);
    e->SetAttrText("z", "9");
    EXPECT_EQ(Dump(e), "e[z=9]");
}

// Values of 40 characters make sure that string payloads are carried along, both when the array
// grows and when entries close up after a deletion. A shallow mistake in either would show as a
// wrong or damaged text.
TEST_F(XmlAttrs, ManyAttributesSurviveGrowthAndDeletion)
{
    for (int i = 0; i < 200; ++i)
        e->SetAttrText(fmt::format("a{}", i), std::string(40, char('a' + i % 26)));
    // Deletion goes by name, so it does not matter that the remaining entries move down with each
    // call.
    for (int i = 0; i < 200; i += 2)
        e->DeleteAttr(fmt::format("a{}", i));
    ASSERT_EQ(e->AttrCount(), 100);
    for (int i = 0; i < 100; ++i) {
        // The even numbers are gone, so position i holds the attribute 2i + 1. At i = 3 that is a7
        // with forty times the letter h, since 7 % 26 = 7 counts from a.
        int n = 2 * i + 1;
        EXPECT_EQ(e->AttrNameAt(i), fmt::format("a{}", n));
        EXPECT_EQ(e->AttrText(fmt::format("a{}", n), ""), std::string(40, char('a' + n % 26)));
    }
}

TEST_F(XmlAttrs, IndexOutOfRangeRaises)
{
    e->SetAttrText("a", "1");
    // With one attribute the valid range is just 0. The three values are the one below it, the
    // first one past the end (equal to the count) and one far outside.
    for (int32_t index : {-1, 1, 1000}) {
        ExpectXmlError([&] { e->AttrNameAt(index); }, "Error obtaining the attribute: Index out of range");
        ExpectXmlError([&] { e->AttrNameHandleAt(index); }, "Error obtaining the attribute: Index out of range");
    }
}

TEST_F(XmlAttrs, RequiredAttributes)
{
    // The two required getters word their errors differently: "not assigned" for text, "not found"
    // for an enum index. After the attribute is set as the integer 12, the text getter delivers it
    // converted.
    ExpectXmlError([&] { e->RequireAttrText("id"); }, "Attribute \"id\" not assigned");
    ExpectXmlError([&] { e->RequireAttrEnumIndex("mode", {"on", "off"}); }, "Attribute \"mode\" not found");
    e->SetAttrInt("id", 12);
    EXPECT_EQ(e->RequireAttrText("id"), "12");
}

TEST_F(XmlAttrs, EnumIndex)
{
    const std::vector<std::string> values = {"on", "off"};
    // The default 5 lies outside the two valid indices, so a result of 5 can only be the default
    // and not a match.
    EXPECT_EQ(e->AttrEnumIndex("mode", values, 5), 5);
    for (const char* text : {"OFF", "off", "oFf"}) {
        e->SetAttrText("mode", text);
        EXPECT_EQ(e->AttrEnumIndex("mode", values, 5), 1) << text;
        EXPECT_EQ(e->RequireAttrEnumIndex("mode", values), 1) << text;
    }
    e->SetAttrText("mode", "maybe");
    const std::string message =
        "Incorrect value of the attribute \"mode\" at element \"e\".\r\nAllowed values are: \r\non\r\noff";
    // The default is for a missing attribute only. One that is present with a value outside the
    // list raises, in the getter with a default as well as in the required one, and the message
    // lists the allowed values one to a line.
    ExpectXmlError([&] { e->AttrEnumIndex("mode", values, 5); }, message);
    ExpectXmlError([&] { e->RequireAttrEnumIndex("mode", values); }, message);
    // With an empty list no value can match, so the value "maybe" still set above raises too, and
    // the list in the message is empty.
    ExpectXmlError([&] { e->AttrEnumIndex("mode", {}, 5); },
                   "Incorrect value of the attribute \"mode\" at element \"e\".\r\nAllowed values are: \r\n");
}

// Hex attributes are kept as strings without a prefix. Reading puts a $ in front before
// converting, which is why the errors quote '$1G' and, for an empty value, '$'. FFFFFFFF fills all
// 32 bits and reads as -1. A value stored as an integer is refused before any digits are looked
// at.
TEST_F(XmlAttrs, HexAttributes)
{
    struct Case {
        TXmlValue value;
        int32_t expected;
        const char* error;
    };
    const Case cases[] = {
        {TXmlValue::String("ff"), 255, nullptr},
        {TXmlValue::String("FF"), 255, nullptr},
        {TXmlValue::String("FFFFFFFF"), -1, nullptr},
        {TXmlValue::String("1G"), 0, "'$1G' is not a valid integer value"},
        {TXmlValue::String(""), 0, "'$' is not a valid integer value"},
        {TXmlValue::Integer(3), 0, "Could not convert variant of type (String) into type (Double)"},
    };
    // The attribute does not exist yet at this point, so the default comes back unchanged,
    // negative sign included.
    EXPECT_EQ(e->AttrHex("h", -7), -7);
    for (const Case& c : cases) {
        SCOPED_TRACE(ValueToText(c.value));
        e->SetAttrValue("h", c.value);
        if (c.error)
            ExpectXmlError([&] { e->AttrHex("h", 0); }, c.error);
        else
            EXPECT_EQ(e->AttrHex("h", 0), c.expected);
    }

    // The columns are value, digit count and stored text. The count is a minimum: 255 with 4 is
    // padded to 00FF, -1 with 2 keeps its eight digits, and 0 or a negative count adds no padding.
    // Reading back has to give the original number in each row.
    const std::tuple<int32_t, int32_t, const char*> stored[] = {
        {255, 4, "00FF"}, {-1, 2, "FFFFFFFF"}, {0, 0, "0"}, {0x1234ABCD, 1, "1234ABCD"}, {10, -3, "A"}};
    for (auto [value, digits, text] : stored) {
        e->SetAttrHex("h", value, digits);
        EXPECT_EQ(e->AttrKind("h"), varString);
        EXPECT_EQ(e->AttrText("h", ""), text);
        EXPECT_EQ(e->AttrHex("h", 0), value);
    }
}

// Each setter keeps the kind of its value rather than turning it into text at once; the text form
// is made when it is asked for. A date is held as a number of days with the time as the fraction,
// under a kind of its own.
TEST_F(XmlAttrs, TypedSettersStoreTheirKinds)
{
    e->SetAttrBool("b", true);
    e->SetAttrFloat("f", 2.5);
    e->SetAttrDateTime("d", 40000.5);
    e->SetAttrInt("i", -3);
    e->SetAttrText("s", "text");
    e->SetAttrValue("v", TXmlValue::Word(7));
    const std::pair<const char*, uint16_t> kinds[] = {{"b", varBoolean}, {"f", varDouble}, {"d", varDate},
                                                      {"i", varInteger}, {"s", varString}, {"v", varWord}};
    for (auto [name, kind] : kinds)
        EXPECT_EQ(e->AttrKind(name), kind) << name;
    EXPECT_TRUE(e->AttrBool("b", false));
    EXPECT_EQ(e->AttrFloat("f", 0), 2.5);
    EXPECT_EQ(e->AttrDateTime("d", 0), 40000.5);
    EXPECT_EQ(e->AttrInt("i", 0), -3);
    EXPECT_EQ(e->AttrValue("v", TXmlValue()).AsInt64Raw(), 7);
    // An absent attribute hands back the default as it was given, with its kind and payload, not a
    // converted copy of it.
    EXPECT_EQ(e->AttrValue("absent", TXmlValue::Integer(9)).AsInt64Raw(), 9);
    EXPECT_FALSE(e->AttrBool("absent", false));
    EXPECT_EQ(e->AttrFloat("absent", 1.25), 1.25);
    EXPECT_EQ(e->AttrDateTime("absent", 3.0), 3.0);
}

TEST_F(XmlAttrs, FloatAndDateFromText)
{
    e->SetAttrText("f", "NAN");
    EXPECT_TRUE(std::isnan(e->AttrFloat("f", 0)));
    // The exponent may have leading zeros, the form in which numbers are written elsewhere in
    // these tests: 1.5 times 10 to the power of 1 is 15.
    e->SetAttrText("f", "1.5E+0001");
    EXPECT_EQ(e->AttrFloat("f", 0), 15.0);
    e->SetAttrDateTime("f", 40000.5); // a Date is not a numeric kind: parsed as text
    // The expected message is put together from VarToText of the same date, so the test does not
    // depend on how a date is written out.
    ExpectXmlError([&] { e->AttrFloat("f", 0); },
                   "'" + VarToText(TXmlValue::Date(40000.5)) + "' is not a valid floating point value");

    // The time part uses dashes between hours, minutes and seconds. Noon is half a day, hence the
    // fraction .5 after the day number 40000.
    e->SetAttrText("d", "2009-07-06T12-00-00");
    EXPECT_EQ(e->AttrDateTime("d", 0), 40000.5);
    // Unlike the float getter with a date, the date getter does take a number: the integer 2 reads
    // as day 2.
    e->SetAttrInt("d", 2);
    EXPECT_EQ(e->AttrDateTime("d", 0), 2.0);
}

TEST_F(XmlAttrs, SettingAnAttributeFromAnotherOfTheSameNode)
{
    for (int i = 0; i < 4; ++i)
        e->SetAttrText(fmt::format("a{}", i), fmt::format("value {}", i));
    // The array is full: appending grows it while the value still lives in it.
    TXmlNode* node = Obj(e);
    // The argument refers to an element of the array that this very call enlarges. The setter has
    // to secure the value before the old storage is given up, otherwise it would copy from freed
    // memory.
    node->SetAttrValue(node->NameTable()->Intern("copy"), node->Attrs()[0].Value);
    // Here source and target are the same entry. The old value must not be released before the new
    // one has been taken, or the text of a1 would be lost.
    node->SetAttrValue(node->Attrs()[1].Name, node->Attrs()[1].Value);
    EXPECT_EQ(e->AttrText("copy", ""), "value 0");
    EXPECT_EQ(e->AttrText("a1", ""), "value 1");
}

// =====================================================================================
// Paths and lookups
// =====================================================================================

TEST(XmlPaths, FindChildElement)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    // A processing instruction with the same name stands before the root element. A lookup that
    // compared names without checking the node kind would return it for the path "operators".
    doc->AddProcessingInstruction("operators", "");
    TXmlRef<IXmlElement> root = doc->AddChildElement("operators");
    TXmlRef<IXmlElement> a1 = root->AddChildElement("a");
    TXmlRef<IXmlElement> a2 = root->AddChildElement("a");
    TXmlRef<IXmlElement> b2 = a2->AddChildElement("b");
    TXmlRef<IXmlElement> c2 = b2->AddChildElement("c");
    root->AddText("b");
    TXmlRef<IXmlElement> rootB = root->AddChildElement("b");

    struct Case {
        IXmlNode* from;
        const char* path;
        IXmlNode* expected;
    };
    // Each row gives a start node, a path with steps parted by a backslash, and the node expected
    // by identity. At each step the first element with the name is taken and the search goes on
    // below it; there is no going back to a later one with the same name.
    const Case cases[] = {
        {doc.get(), "operators", root.get()},       // the root from the document
        {doc.get(), "other", nullptr},
        {root.get(), "operators", nullptr},         // looks among the root's children
        {root.get(), "a", a1.get()},                // first of two
        {root.get(), "b", rootB.get()},             // text named like it is skipped
        {root.get(), "a\\b", nullptr},              // first "a" has no "b"; the second is not tried
        {a2.get(), "b\\c", c2.get()},
        {doc.get(), "operators\\a", a1.get()},
        {doc.get(), "operators\\b", rootB.get()},
        {root.get(), "x\\b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.from->FindChildElement(c.path).get(), c.expected);
    }
    // Each step has to be a plain name. The list covers an empty path, a digit at the start, a
    // blank, a leading # and a slash as separator. They raise rather than return null, so a
    // malformed path is not mistaken for a missing element.
    for (const char* bad : {"", "1a", "a b", "#text", "a/b"})
        ExpectXmlError([&] { root->FindChildElement(bad); }, "This feature is not supported by ZorXml");
    ExpectXmlError([&] { root->FindChildElement("\\a"); }, "This feature is not supported by ZorXml");

    // Three levels.
    TXmlRef<IXmlElement> deep = MakeXmlDocument()->AddChildElement("x");
    // The document that made x was a temporary and is gone already; x lives on through the
    // reference held here, and the lookup works on a node without a document.
    deep->AddChildElement("y")->AddChildElement("z")->AddChildElement("w");
    EXPECT_EQ(deep->FindChildElement("y\\z\\w")->GetNodeName(), "w");
}

TEST(XmlPaths, FindChildElementSkipsDerivedClasses)
{
    // A class derived from the element class outside the library. Its objects report node type 0,
    // none of the six kinds, so searches that ask for elements pass over them.
    class TMyElement : public TXmlElement {
    public:
        TMyElement(TXmlNameTable* table, TNameHandle name) : TXmlElement(table, name) {}
    };
    TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
    TXmlNameTable* table = doc->NameTable();
    // A new object starts with a reference count of one. AdoptXmlRef takes that first reference
    // over; a reference that added its own would leave the count one too high and the node would
    // not be freed.
    TXmlRef<TMyElement> mine = AdoptXmlRef(new TMyElement(table, table->Intern("a")));
    doc->AppendChild(mine.get());
    EXPECT_EQ(mine->GetNodeType(), 0);
    EXPECT_EQ(doc->FindChildElement("a").get(), nullptr);
    // FindChild compares the name handle and accepts any node, so it finds what FindChildElement
    // and RootElement leave out.
    EXPECT_EQ(doc->FindChild(table->Intern("a")), mine.get()); // any kind
    EXPECT_EQ(doc->RootElement().get(), nullptr);
}

TEST(XmlPaths, FindChildElements)
{
    TXmlRef<IXmlDocument> doc = OperatorsDocument();
    TXmlRef<IXmlNode> root = doc->FindChildElement("operators");
    root->AddChildElement("operator")->SetAttrText("name", "two");
    root->AddComment("operator");

    // Builds a new list of all matching elements among the children. The comment whose text is
    // "operator" is not among them, since its node name is #comment.
    TXmlRef<IXmlNodeList> found = root->FindChildElements("operator");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->GetCount(), 2);
    EXPECT_EQ(found->GetItem(1)->AttrText("name", ""), "two");
    // A query result has no owner: its items keep their parent.
    EXPECT_EQ(static_cast<TXmlNodeList*>(found->TargetObject())->Owner(), nullptr);
    EXPECT_EQ(found->GetItem(0)->GetParentNode().get(), root.get());

    // Nothing found in the last step gives an empty list, while an earlier step that cannot be
    // resolved gives null, as in the call with "missing\\operator". Callers of longer paths
    // therefore have to check for null before they count.
    TXmlRef<IXmlNodeList> none = root->FindChildElements("missing");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0);
    EXPECT_EQ(doc->FindChildElements("missing\\operator").get(), nullptr);
    TXmlRef<IXmlNodeList> twoStep = doc->FindChildElements("operators\\operator");
    ASSERT_TRUE(twoStep);
    EXPECT_EQ(twoStep->GetCount(), 2);
    ExpectXmlError([&] { root->FindChildElements("not a name"); }, "This feature is not supported by ZorXml");
}

TEST(XmlPaths, PathFromRoot)
{
    TXmlRef<IXmlDocument> doc = OperatorsDocument();
    TXmlRef<IXmlNode> root = doc->FindChildElement("operators");
    TXmlRef<IXmlNode> op = root->FindChildElement("operator");
    // The document adds nothing to a path, neither a name nor a leading separator: its own path is
    // empty and that of the root is just the root's name. Nodes that are not elements appear with
    // their node name, such as #text.
    EXPECT_EQ(doc->PathFromRoot(), "");
    EXPECT_EQ(root->PathFromRoot(), "operators");
    EXPECT_EQ(op->PathFromRoot(), "operators\\operator");
    EXPECT_EQ(op->AddText("t")->PathFromRoot(), "operators\\operator\\#text");

    // Without a document above, the path starts at the top node.
    TXmlRef<IXmlElement> loose = doc->CreateElement("top");
    // The top node of a loose tree has an empty path when asked itself, yet the paths of its
    // descendants begin with its name.
    EXPECT_EQ(loose->PathFromRoot(), "");
    EXPECT_EQ(loose->AddChildElement("mid")->AddChildElement("leaf")->PathFromRoot(), "top\\mid\\leaf");
}

// Goes through the children of the node and returns the first with the element name and an
// attribute equal to the value. The first operator has no id at all, so the search by id also
// shows that a missing attribute is passed over and raises nothing.
TEST(XmlPaths, FindElementByAttr)
{
    TXmlRef<IXmlDocument> doc = OperatorsDocument();
    TXmlRef<IXmlNode> root = doc->FindChildElement("operators");
    TXmlRef<IXmlElement> two = root->AddChildElement("operator");
    two->SetAttrText("name", "two");
    two->SetAttrInt("id", 2);

    EXPECT_EQ(root->FindElementByAttr("operator", "name", TXmlValue::String("two")).get(), two.get());
    EXPECT_EQ(root->FindElementByAttr("operator", "id", TXmlValue::Integer(2)).get(), two.get());
    EXPECT_EQ(root->FindElementByAttr("operator", "name", TXmlValue::String("three")).get(), nullptr);
    EXPECT_EQ(root->FindElementByAttr("other", "name", TXmlValue::String("two")).get(), nullptr);
    // A comparison that fails counts as unequal.
    EXPECT_EQ(root->FindElementByAttr("operator", "name", TXmlValue::Integer(2)).get(), nullptr);
    // No child list: null, and none is created.
    TXmlRef<IXmlElement> leaf = two->AddChildElement("leaf");
    EXPECT_EQ(leaf->FindElementByAttr("a", "b", TXmlValue::String("c")).get(), nullptr);
    EXPECT_EQ(Obj(leaf)->ChildList(), nullptr);
}

TEST(XmlPaths, ChildTextHelpers)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    EXPECT_EQ(e->ReadChildText("url", "none"), "none");
    EXPECT_EQ(Obj(e)->ChildList(), nullptr); // reading does not create the list
    // The first call creates the child and the second one finds it and replaces its text, so there
    // is still a single url child. The dump shows that the text is held as a value of the child,
    // not as a text node.
    e->WriteChildText("url", "http://x");
    e->WriteChildText("url", "http://y");
    EXPECT_EQ(Dump(e), "e(url=http://y)");
    EXPECT_EQ(e->ReadChildText("url", ""), "http://y");
    // RequireChild raises for a missing name where ReadChildText returns its default.
    // FindOrAddChild creates the child the first time and returns the same node afterwards.
    ExpectXmlError([&] { e->RequireChild("missing"); }, "Error: Child node \"missing\" not found");
    EXPECT_EQ(e->RequireChild("url")->GetText(), "http://y");
    TXmlRef<IXmlNode> added = e->FindOrAddChild("other");
    EXPECT_EQ(e->FindOrAddChild("other").get(), added.get());
    EXPECT_EQ(Dump(e), "e(url=http://y other)");
    // FindChild matches any kind by its node name.
    e->AddComment(" note ");
    EXPECT_EQ(e->ReadChildText("#comment", ""), "note");
}

TEST(XmlPaths, ValueAtPath)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    // A path that begins with @ names an attribute of the node; any other non-empty path names a
    // child, which is created when it is missing. The values keep their kinds in both places, and
    // converting to text happens in the dump.
    e->SetValueAtPath("@count", TXmlValue::Integer(4));
    e->SetValueAtPath("child", TXmlValue::Double(1.5));
    e->SetValueAtPath("a\\b", TXmlValue::String("x")); // not found: one child named by the whole path
    EXPECT_EQ(Dump(e), "e[count=4](child=1.50000000000000E+0000 a\\b=x)");
    EXPECT_EQ(e->ValueAtPath("@count").Kind(), varInteger);
    EXPECT_EQ(e->ValueAtPath("child").Kind(), varDouble);
    // A missing path yields an empty value of kind string, not an empty or null variant, for
    // children and attributes alike.
    TXmlValue missing = e->ValueAtPath("nothing");
    EXPECT_EQ(missing.Kind(), varString);
    EXPECT_EQ(missing.StrRaw(), "");
    EXPECT_EQ(e->ValueAtPath("@nothing").Kind(), varString);
    // The child exists by now, so its value is replaced along with the kind, and no second child
    // appears.
    e->SetValueAtPath("child", TXmlValue::Integer(2));
    EXPECT_EQ(Dump(e), "e[count=4](child=2 a\\b=x)");

    TXmlRef<IXmlElement> leaf = doc->AddChildElement("leaf");
    // An empty path means the node itself.
    leaf->SetValueAtPath("", TXmlValue::Integer(8));
    EXPECT_EQ(leaf->ValueAtPath("").Kind(), varInteger);
}

// =====================================================================================
// Text and values of the node kinds
// =====================================================================================

TEST(XmlValues, NodeNamesAndTypes)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    struct Case {
        TXmlRef<IXmlNode> node;
        uint8_t type;
        const char* name;
    };
    // The numbers are literal on purpose: 1 to 6 are the values GetNodeType returns, so reordering
    // the kinds is noticed. Nodes with a fixed name answer with a # name; elements and processing
    // instructions answer with the name they were given.
    const Case cases[] = {
        {doc->CreateElement("el"), 1, "el"},
        {doc->CreateText("t"), 2, "#text"},
        {doc->CreateCDATASection("c"), 3, "#cdata-section"},
        {doc->CreateProcessingInstruction("pi", "d"), 4, "pi"},
        {doc->CreateComment("c"), 5, "#comment"},
        {doc, 6, "#document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.node->GetNodeType(), c.type);
        EXPECT_EQ(c.node->GetNodeName(), c.name);
        // Each As method returns a reference for its own kind and null for the others, so it can
        // serve as a type check. For the document all five are null.
        EXPECT_EQ(c.node->AsElement().get() != nullptr, c.type == 1);
        EXPECT_EQ(c.node->AsText().get() != nullptr, c.type == 2);
        EXPECT_EQ(c.node->AsCDATASection().get() != nullptr, c.type == 3);
        EXPECT_EQ(c.node->AsProcessingInstruction().get() != nullptr, c.type == 4);
        EXPECT_EQ(c.node->AsComment().get() != nullptr, c.type == 5);
        // The Create methods only make nodes. Putting one into a tree takes a separate call, and
        // until then it has no parent.
        EXPECT_EQ(c.node->GetParentNode().get(), nullptr);
    }
}

TEST(XmlValues, LeafElementChildListIsEmptyAndTextUnchanged)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    EXPECT_EQ(e->GetText(), "");
    // Asking for the children creates the list even when there is nothing to put in it. That must
    // not alter what the element says about its text, before or after.
    TXmlRef<IXmlNodeList> children = e->GetChildNodes();
    EXPECT_EQ(children->GetCount(), 0);
    EXPECT_EQ(e->GetText(), "");
    EXPECT_EQ(e->GetChildNodes().get(), children.get()); // the same live list
    ExpectXmlError([&] { children->GetItem(0); }, "Error obtaining the element the list: Index out of range");
    ExpectXmlError([&] { children->GetItem(-1); }, "Error obtaining the element the list: Index out of range");
}

TEST(XmlValues, ElementValueBecomesTextChildWhenChildrenAreAsked)
{
    struct Case {
        const char* description;
        TXmlValue value;
        uint16_t kindBefore;
        const char* text;
    };
    const Case cases[] = {
        {"string", TXmlValue::String("hello"), varString, "hello"},
        {"integer", TXmlValue::Integer(-7), varInteger, "-7"},
        {"boolean", TXmlValue::Boolean(true), varBoolean, "1"},
        {"double", TXmlValue::Double(1.5), varDouble, "1.50000000000000E+0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        TXmlRef<IXmlElement> e = doc->AddChildElement("e");
        // Gives the element a child list with one entry before the value is set. SetValue then has
        // something to clear, and the check below can tell an emptied list from one that was
        // dropped.
        e->AddChildElement("old");
        e->SetValue(c.value);
        EXPECT_EQ(Obj(e)->ChildList()->Count(), 0); // children cleared, list kept
        EXPECT_EQ(e->ValueKind(), c.kindBefore);
        EXPECT_EQ(e->GetText(), c.text);
        EXPECT_EQ(e->GetValue().Kind(), c.value.Kind());

        // This call changes the form of the content: the stored value moves into a new text node,
        // which becomes the single child. From here on the text is built from the children, so a
        // list handed out is never at odds with the element's text.
        TXmlRef<IXmlNodeList> children = e->GetChildNodes();
        ASSERT_EQ(children->GetCount(), 1);
        TXmlRef<IXmlNode> text = children->GetItem(0);
        EXPECT_EQ(text->GetNodeType(), kXmlTextNode);
        // The new text node keeps the original kind, for example Integer for -7. The element
        // itself now reports a string, because its value is the joined text of its children.
        EXPECT_EQ(text->ValueKind(), c.value.Kind());
        EXPECT_EQ(text->GetParentNode().get(), e.get());
        EXPECT_EQ(e->GetText(), c.text);
        EXPECT_EQ(e->ValueKind(), varString);
        EXPECT_EQ(e->GetValue().Kind(), varString);
        EXPECT_EQ(ValueToText(e->GetValue()), c.text);
        // The value has to leave the element when it moves. If it stayed, the content would exist
        // twice, once as value and once as text child.
        EXPECT_TRUE(static_cast<TXmlElement*>(Obj(e))->StoredValue().IsEmpty());
    }
}

// Null is a stored value without text, so asking for the children makes no text node from it: the
// list is empty and the kind remains varNull.
TEST(XmlValues, NullStoredValueStaysWhenChildrenAreAsked)
{
    TXmlRef<IXmlElement> e = MakeXmlDocument()->AddChildElement("e");
    e->SetValue(TXmlValue::Null());
    EXPECT_EQ(e->ValueKind(), varNull);
    EXPECT_EQ(e->GetChildNodes()->GetCount(), 0);
    EXPECT_EQ(e->ValueKind(), varNull);
}

TEST(XmlValues, TreeCountsLeaveTheTreeAsItIs)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    // Attributes are version on the declaration, a on r, and b and c on e: four. The text nodes
    // are "text" in e and "t" in g; the CDATA section and the comment are not counted as text.
    doc->LoadFromText("<?xml version='1.0'?><r a='1'><e b='2' c='3'>text<![CDATA[x]]><!--c--></e><f/><g>t</g></r>");
    TXmlRef<IXmlElement> valued = doc->RootElement()->AddChildElement("v");
    valued->SetValue(TXmlValue::Integer(7));
    const TXmlTreeCounts counts = CountXmlTree(*doc);
    EXPECT_EQ(counts.Elements, 5u);   // r e f g v
    EXPECT_EQ(counts.Attributes, 4u); // the declaration's version too
    EXPECT_EQ(counts.TextNodes, 2u);  // the value of v is no child
    // Counting must look at the nodes without asking for child lists. Had it used GetChildNodes,
    // the value of v would have become a text node and f would have received a list.
    EXPECT_EQ(valued->ValueKind(), varInteger);
    EXPECT_EQ(Obj(valued)->ChildList(), nullptr);
    EXPECT_EQ(Obj(doc->RootElement()->FindChildElement("f"))->ChildList(), nullptr);
    // Counting from an inner node includes the node itself: e is the one element, with its
    // attributes b and c and one text node.
    const TXmlTreeCounts sub = CountXmlTree(*doc->RootElement()->FindChildElement("e"));
    EXPECT_EQ(sub.Elements, 1u);
    EXPECT_EQ(sub.Attributes, 2u);
    EXPECT_EQ(sub.TextNodes, 1u);
}

// The pieces are joined with one blank between them. By default each is trimmed first, and a piece
// that is empty afterwards adds neither text nor blank, which gives "one two three". Comments and
// the text of inner elements are left out.
TEST(XmlValues, ElementTextJoinsTextAndCDATAChildren)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    e->AddText("  one ");
    e->AddComment("skipped");
    e->AddCDATA("two");
    e->AddChildElement("inner")->SetText("skipped too");
    e->AddText("   ");
    e->AddCDATA(" three ");
    EXPECT_EQ(e->GetText(), "one two three");
    doc->SetKeepWhitespace(true);
    // Untrimmed, the blank from joining comes on top of those in the pieces. Between "two" and
    // "three" there are one for the join, three from the blank text, one more for the join and the
    // one before "three", six in all.
    EXPECT_EQ(e->GetText(), "  one  two" + std::string(6, ' ') + "three ");
}

TEST(XmlValues, TrimmingFollowsTheOwnerDocument)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    TXmlRef<IXmlText> text = e->AddText("\t a b \r\n");
    TXmlRef<IXmlCDATASection> cdata = e->AddCDATA("  c  ");
    TXmlRef<IXmlComment> comment = e->AddComment(" note ");
    TXmlRef<IXmlProcessingInstruction> pi = e->AddProcessingInstruction("pi", "  data ");

    // The setting is looked up when the text is asked for, not when the node is made, so the same
    // nodes give other texts after SetKeepWhitespace. Text, CDATA and comments are trimmed by
    // default; the data of a processing instruction is returned as it is.
    EXPECT_FALSE(doc->GetKeepWhitespace());
    EXPECT_EQ(text->GetText(), "a b");
    EXPECT_EQ(cdata->GetText(), "c");
    EXPECT_EQ(comment->GetText(), "note");
    EXPECT_EQ(pi->GetText(), "  data ");
    EXPECT_EQ(ValueToText(text->GetValue()), "\t a b \r\n"); // the value itself is kept

    doc->SetKeepWhitespace(true);
    EXPECT_EQ(text->GetText(), "\t a b \r\n");
    EXPECT_EQ(cdata->GetText(), "  c  ");
    EXPECT_EQ(comment->GetText(), " note ");

    // Detached: as if KeepWhitespace had its default.
    e->RemoveChild(text.get());
    EXPECT_EQ(text->GetText(), "a b");
}

TEST(XmlValues, SetTextAndSetValuePerKind)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlText> text = doc->CreateText("a");
    // A text node can hold a value of any of the tested kinds and keeps that kind until SetText
    // makes it a string. Comments and processing instructions hold plain text, so a value given to
    // them is converted first; null cannot be converted and raises.
    text->SetValue(TXmlValue::Integer(5));
    EXPECT_EQ(text->ValueKind(), varInteger);
    EXPECT_EQ(text->GetText(), "5");
    text->SetText("b");
    EXPECT_EQ(text->ValueKind(), varString);

    TXmlRef<IXmlComment> comment = doc->CreateComment("c");
    comment->SetValue(TXmlValue::Integer(12)); // converted to text
    EXPECT_EQ(comment->GetText(), "12");
    EXPECT_EQ(comment->ValueKind(), varString);
    EXPECT_EQ(comment->GetValue().Kind(), varString);

    TXmlRef<IXmlProcessingInstruction> pi = doc->CreateProcessingInstruction("p", "x");
    pi->SetText("y");
    EXPECT_EQ(pi->GetText(), "y");
    ExpectXmlError([&] { pi->SetValue(TXmlValue::Null()); },
                   "Could not convert variant of type (Null) into type (String)");

    doc->AddChildElement("root");
    // Setting text on a document replaces all its children, here the root element, by a single
    // text node. Unlike an element, the document has no stored value, which is why the dump shows
    // a quoted child and no equals sign.
    doc->SetText("top text");
    EXPECT_EQ(Dump(doc), "#doc(\"top text\")");
    EXPECT_EQ(doc->GetText(), "top text");
    EXPECT_EQ(doc->ValueKind(), varString);
}

// A CDATA section cannot contain its own end mark, so the text is cut inside each "]]>", behind
// the first bracket. "a]]>b" becomes the two sections "a]" and "]>b". With "]]>]]>" the cuts give
// "]", "]>]" and "]>". An empty text still makes one empty section.
TEST(XmlValues, SetTextAsCDATASplitsAtEveryTerminator)
{
    struct Case {
        const char* text;
        const char* dump;
    };
    const Case cases[] = {
        {"abc", "e(<![abc]>)"},
        {"", "e(<![]>)"},
        {"a]]>b", "e(<![a]]> <![]>b]>)"},
        {"]]>]]>", "e(<![]]> <![]>]]> <![]>]>)"},
        {"x]]]>y", "e(<![x]]]> <![]>y]>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TXmlRef<IXmlElement> e = MakeXmlDocument()->AddChildElement("e");
        e->SetTextAsCDATA(c.text);
        EXPECT_EQ(Dump(e), c.dump);
        // Reading the sections one after another without a separator has to give the input back,
        // so the split loses and adds nothing. GetText() is not used for this, since it trims and
        // puts blanks between pieces.
        std::string joined;
        for (TXmlNode* child : Obj(e)->Children())
            joined += static_cast<TXmlCDATASection*>(child)->Text();
        EXPECT_EQ(joined, c.text);
    }
}

TEST(XmlValues, SetTextAsCDATAReplacesOnlyText)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->AddChildElement("e");
    e->AddText("t1");
    e->AddComment("c");
    e->AddCDATA("old");
    e->AddChildElement("k");
    e->AddText("t2");
    // Text and CDATA children go, the comment and the element k stay in their order, and the new
    // section is added at the end, not where the old text stood.
    e->SetTextAsCDATA("new");
    EXPECT_EQ(Dump(e), "e(<!--c--> k <![new]>)");

    // A stored value is text as well: it does not survive next to the sections.
    TXmlRef<IXmlElement> v = doc->AddChildElement("v");
    v->SetText("old");
    v->SetTextAsCDATA("new");
    EXPECT_EQ(Dump(v), "v(<![new]>)");
    EXPECT_EQ(v->GetText(), "new");
}

TEST(XmlValues, Base64Text)
{
    TXmlRef<IXmlElement> e = MakeXmlDocument()->AddChildElement("e");
    e->SetText("old");
    // The zero byte shows that the length passed along counts and not a terminator. Three bytes 4D
    // 61 6E encode to TWFu; the remaining two, 00 FF, to AP8 and one padding sign.
    const uint8_t data[] = {0x4D, 0x61, 0x6E, 0x00, 0xFF};
    e->SetTextAsBase64(data, sizeof data, 0);
    EXPECT_EQ(Dump(e), "e(\"TWFuAP8=\")");
    EXPECT_EQ(e->TextAsBytes(), std::vector<uint8_t>(data, data + sizeof data));
    // The last argument may be zero or not; either way the old text is replaced by a single text
    // node, and decoding gives back the same five bytes.
    e->SetTextAsBase64(data, sizeof data, 4);
    EXPECT_EQ(e->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(e->TextAsBytes(), std::vector<uint8_t>(data, data + sizeof data));
}

// =====================================================================================
// Child lists: insertion, removal, replacement
// =====================================================================================

class XmlChildren : public ::testing::Test {
protected:
    // Builds r(a b) for each test. The order of the members matters, since each initialiser uses
    // the one declared before it.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> root = doc->AddChildElement("r");
    TXmlRef<IXmlElement> a = root->AddChildElement("a");
    TXmlRef<IXmlElement> b = root->AddChildElement("b");
};

TEST_F(XmlChildren, AppendingAChildAgainListsItTwice)
{
    root->AppendChild(a.get());
    EXPECT_EQ(Dump(root), "r(a b a)");
    EXPECT_EQ(a->GetParentNode().get(), root.get());
    // Removing one entry keeps the parent link while the other remains.
    EXPECT_EQ(root->RemoveChild(a.get()), 0);
    EXPECT_EQ(a->GetParentNode().get(), root.get());
    EXPECT_EQ(root->RemoveChild(a.get()), 1);
    EXPECT_EQ(a->GetParentNode().get(), nullptr);
    EXPECT_EQ(Dump(root), "r(b)");
}

TEST_F(XmlChildren, RemovingANonChildChangesNothing)
{
    TXmlRef<IXmlElement> other = doc->CreateElement("x");
    // The result -1 says that the node was not in the list. The second call asks a node without
    // children to remove a child of another node; the parent link of that child must not be
    // touched.
    EXPECT_EQ(root->RemoveChild(other.get()), -1);
    EXPECT_EQ(b->RemoveChild(a.get()), -1);
    EXPECT_EQ(Dump(root), "r(a b)");
    EXPECT_EQ(a->GetParentNode().get(), root.get());
}

TEST_F(XmlChildren, InsertBeforeAndReplace)
{
    TXmlRef<IXmlElement> c = doc->CreateElement("c");
    root->InsertBefore(c.get(), b.get());
    EXPECT_EQ(Dump(root), "r(a c b)");
    TXmlRef<IXmlElement> d = doc->CreateElement("d");
    // Without a reference node, or with one that is not a child, InsertBefore appends at the end.
    // It raises nothing in either case.
    root->InsertBefore(d.get(), nullptr);
    TXmlRef<IXmlElement> e = doc->CreateElement("e");
    root->InsertBefore(e.get(), doc->CreateElement("stranger").get());
    EXPECT_EQ(Dump(root), "r(a c b d e)");

    TXmlRef<IXmlElement> f = doc->CreateElement("f");
    // The new node takes the position of the old one, and both parent links change in the same
    // call: c has none afterwards, f belongs to the root.
    root->ReplaceChild(f.get(), c.get());
    EXPECT_EQ(Dump(root), "r(a f b d e)");
    EXPECT_EQ(c->GetParentNode().get(), nullptr);
    EXPECT_EQ(f->GetParentNode().get(), root.get());
    // If the node to be replaced is not a child, the new one is not inserted either, so c keeps
    // its null parent and can be used again.
    root->ReplaceChild(c.get(), doc->CreateElement("stranger").get()); // not a child: nothing
    EXPECT_EQ(Dump(root), "r(a f b d e)");
    EXPECT_EQ(c->GetParentNode().get(), nullptr);
    // Replacing a node by itself must leave it listed with its parent. Code that clears the old
    // node's parent last would leave a listed child without a parent.
    root->ReplaceChild(f.get(), f.get());
    EXPECT_EQ(Dump(root), "r(a f b d e)");
    EXPECT_EQ(f->GetParentNode().get(), root.get());
}

TEST_F(XmlChildren, NodeFromAnotherDocumentIsCopied)
{
    TXmlRef<IXmlDocument> other = MakeXmlDocument();
    TXmlRef<IXmlElement> foreign = other->AddChildElement("foreign");
    foreign->SetAttrText("k", "v");
    foreign->AddChildElement("inner")->AddText("deep");

    // A node is taken as it is if it uses the same name table and has no parent, or is already a
    // child of the target. Otherwise a deep copy goes in and the original stays where it is. After
    // such a call the caller's reference is not the node in the tree; later changes to it do not
    // show there.
    root->AppendChild(foreign.get());
    EXPECT_EQ(Dump(root), "r(a b foreign[k=v](inner(\"deep\")))");
    TXmlRef<IXmlNode> copy = root->GetChildNodes()->GetItem(2);
    EXPECT_NE(copy.get(), foreign.get());
    EXPECT_EQ(copy->GetParentNode().get(), root.get());
    EXPECT_EQ(foreign->GetParentNode().get(), other.get());
    EXPECT_EQ(foreign->GetOwnerDocument().get(), other.get());
    EXPECT_EQ(copy->GetOwnerDocument().get(), doc.get());
    // The copy speaks the names of its new table.
    TXmlRef<IXmlNameTable> table = doc->GetNameTable();
    EXPECT_EQ(copy->GetNameTable().get(), table.get());
    EXPECT_EQ(copy->NodeNameHandle(), table->Intern("foreign"));
    EXPECT_EQ(copy->AttrNameHandleAt(0), table->Intern("k"));
    EXPECT_EQ(copy->FindChildElement("inner")->NodeNameHandle(), table->Intern("inner"));
    EXPECT_EQ(copy->FindChildElement("inner")->GetText(), "deep");

    // A child of another node of the same document is copied too.
    b->AppendChild(a.get());
    EXPECT_EQ(Dump(b), "b(a)");
    EXPECT_NE(b->GetChildNodes()->GetItem(0).get(), a.get());
    EXPECT_EQ(a->GetParentNode().get(), root.get());

    // A detached node of another table is copied; one of the same table is taken.
    TXmlRef<IXmlElement> detachedForeign = other->CreateElement("df");
    // The same name table is required because names are compared as handles. A node taken over
    // from another table would not be found under its own name, so even a node without a parent is
    // copied.
    root->AppendChild(detachedForeign.get());
    EXPECT_EQ(detachedForeign->GetParentNode().get(), nullptr);
    TXmlRef<IXmlElement> detached = doc->CreateElement("d");
    root->AppendChild(detached.get());
    EXPECT_EQ(detached->GetParentNode().get(), root.get());
}

TEST_F(XmlChildren, CyclesAreRefused)
{
    const char* message = "A node cannot be inserted into itself or into one of its descendants";
    // A node with a parent is copied before it goes in: no cycle.
    root->AppendChild(root.get());
    // The copy is finished before it is inserted, so it holds a and b but not itself.
    EXPECT_EQ(Dump(root), "r(a b r(a b))");
    TXmlRef<IXmlElement> top = doc->CreateElement("top");
    // These nodes have no parent and share the table, so they would be taken without a copy and
    // could close a circle. Such a circle would keep its nodes alive through their references to
    // each other and make every walk endless.
    ExpectXmlError([&] { top->AppendChild(top.get()); }, message);
    TXmlRef<IXmlElement> mid = top->AddChildElement("mid");
    TXmlRef<IXmlElement> leaf = mid->AddChildElement("leaf");
    ExpectXmlError([&] { leaf->AppendChild(top.get()); }, message);
    ExpectXmlError([&] { leaf->InsertBefore(top.get(), nullptr); }, message);
    TXmlRef<IXmlElement> x = leaf->AddChildElement("x");
    // The refusal has to come before the old child is taken out: the dump below still shows x
    // under leaf.
    ExpectXmlError([&] { leaf->ReplaceChild(top.get(), x.get()); }, message);
    EXPECT_EQ(Dump(top), "top(mid(leaf(x)))");
    EXPECT_EQ(top->GetParentNode().get(), nullptr);
}

TEST_F(XmlChildren, NullAndForeignArgumentsRaise)
{
    // Each method checks its arguments before it changes anything and puts its own name into the
    // message. ReplaceChild uses the same words for either of its two arguments.
    ExpectXmlError([&] { root->AppendChild(nullptr); }, "AppendChild: the node is null");
    ExpectXmlError([&] { root->InsertBefore(nullptr, a.get()); }, "InsertBefore: the node is null");
    ExpectXmlError([&] { root->ReplaceChild(nullptr, a.get()); }, "ReplaceChild: the node is null");
    ExpectXmlError([&] { root->ReplaceChild(a.get(), nullptr); }, "ReplaceChild: the node is null");
    ExpectXmlError([&] { root->RemoveChild(nullptr); }, "RemoveChild: the node is null");
    EXPECT_EQ(Dump(root), "r(a b)");

    // A name table that is not one of the library's.
    class TForeignTable : public IXmlNameTable {
    public:
        // The object lives on the stack, so AddRef and Release count nothing and answer 1. What
        // makes it foreign is the null from TargetObject: the library needs its own table class
        // behind the interface and raises when it is not there.
        int32_t QueryInterface(const void*, void**) noexcept override { return kXmlNoInterface; }
        uint32_t AddRef() noexcept override { return 1; }
        uint32_t Release() noexcept override { return 1; }
        TXmlBase* TargetObject() noexcept override { return nullptr; }
        TNameHandle Intern(std::string_view) override { return nullptr; }
        std::string NameText(TNameHandle) override { return {}; }
    } foreign;
    ExpectXmlError([&] { MakeXmlDocument("", "", "", &foreign); }, "Invalid class typecast");
}

// The children of an element as a reader made them are kept in a form of their own
// until they change. Each change on a read tree gives what it gives on a tree built with
// the same content, with the parents right and the list a caller holds live.
TEST(XmlReadChildren, ChangeAsBuiltOnes)
{
    // The input writes e with a start and an end tag, the output in the short form. Both trees
    // must reach the same written text before the change is applied.
    const std::string xml = "<r><a x=\"1\"/><b>t</b><c><d/></c><e></e></r>";
    const std::string written = "<r><a x=\"1\"/><b>t</b><c><d/></c><e/></r>";
    using TChange = std::function<void(IXmlDocument&, IXmlElement& r, IXmlNodeList& held)>;
    // Fetches the child through GetChildNodes, which brings the list into being. The changes that
    // go through this helper thus also cover a change right after the list was made.
    auto child = [](IXmlElement& r, int i) { return r.GetChildNodes()->GetItem(i); };
    // Each entry receives the document, the root element and the list taken beforehand, and
    // changes one thing. In "move within" the node already has a parent, so c receives a copy and
    // a stays in place. In "copy under" a clone of the whole root goes into its own child e.
    const std::pair<const char*, TChange> changes[] = {
        {"nothing", [](IXmlDocument&, IXmlElement&, IXmlNodeList&) {}},
        {"append", [](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { r.AddChildElement("n"); }},
        {"insert first",
         [&](IXmlDocument& d, IXmlElement& r, IXmlNodeList&) { r.InsertBefore(d.CreateElement("n").get(), child(r, 0).get()); }},
        {"remove", [&](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { EXPECT_EQ(r.RemoveChild(child(r, 1).get()), 1); }},
        {"replace",
         [&](IXmlDocument& d, IXmlElement& r, IXmlNodeList&) { r.ReplaceChild(d.CreateText("z").get(), child(r, 2).get()); }},
        {"exchange", [](IXmlDocument&, IXmlElement&, IXmlNodeList& held) { held.Exchange(0, 3); }},
        {"clear", [](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { r.ClearChildren(); }},
        {"text", [](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { r.SetText("v"); }},
        {"inner text", [&](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { child(r, 1)->SetText("u"); }},
        {"move within", [&](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { child(r, 2)->AppendChild(child(r, 0).get()); }},
        {"copy under",
         [&](IXmlDocument&, IXmlElement& r, IXmlNodeList&) { child(r, 3)->AppendChild(r.CloneNode(true).get()); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        std::string results[2];
        // Pass 0 builds the tree call by call, pass 1 reads it from text. The results are stored
        // under these indices and compared at the end.
        for (int read = 0; read < 2; ++read) {
            TXmlRef<IXmlDocument> doc = MakeXmlDocument();
            if (read) {
                doc->LoadFromText(xml);
            } else {
                TXmlRef<IXmlElement> r = doc->AddChildElement("r");
                r->AddChildElement("a")->SetAttrInt("x", 1);
                r->AddChildElement("b")->AddText("t");
                r->AddChildElement("c")->AddChildElement("d");
                r->AddChildElement("e");
            }
            TXmlRef<IXmlElement> r = doc->RootElement();
            // Makes sure that both trees start out alike; without it, equal results after the
            // change would say little.
            ASSERT_EQ(doc->AsXmlText(), written);
            // The list is taken before the change, so every change has to work on this object. A
            // change that put a new list in its place would leave the caller with one that no
            // longer follows the element.
            TXmlRef<IXmlNodeList> held = r->GetChildNodes();
            change(*doc, *r, *held);
            results[read] = doc->AsXmlText();
            // The held list is the element's own, and every child names its parent.
            EXPECT_EQ(held.get(), r->GetChildNodes().get());
            EXPECT_EQ(held->GetCount(), r->GetChildNodes()->GetCount());
            // Walks the whole tree with a stack of its own and compares the parent link of each
            // child with the node it was reached from. This also reaches nodes below the changed
            // place, such as the copied subtree in "copy under".
            std::vector<TXmlNode*> stack{Obj(r)};
            while (!stack.empty()) {
                TXmlNode* node = stack.back();
                stack.pop_back();
                for (TXmlNode* c : node->Children()) {
                    EXPECT_EQ(c->Parent(), node) << HandleText(c->NodeNameHandle());
                    stack.push_back(c);
                }
            }
        }
        // The tree built by calls is the reference: the read one has to give the same text after
        // the same change.
        EXPECT_EQ(results[1], results[0]);
    }
}

// A read element's children that nobody asked for go with it, and a child held apart
// stays whole without its parent; a read element copied or moved into another document
// takes its children along.
TEST(XmlReadChildren, HeldAndMovedElements)
{
    const std::string xml = "<r><g><a x=\"1\"/><b>t</b><c><d/></c></g><h/></r>";
    // Declared outside the inner block so that both outlive the document they come from.
    TXmlRef<IXmlNode> g, b;
    TXmlRef<IXmlDocument> other = MakeXmlDocument();
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->LoadFromText(xml);
        g = doc->RootElement()->FindChildElement("g");
        // The reference made here counts by itself, so b survives when g is released further down.
        b = TXmlRef<IXmlNode>(Obj(g)->Children()[1]); // asked for without the list
        other->AppendChild(g->CloneNode(true).get()); // another table: a copy moved into it
        EXPECT_EQ(Obj(g)->ChildList(), nullptr);    // the children are still as read
    }
    // The document and r are gone, and with them g's parent. The children of g that no one had
    // asked for must still be there, as the text in the next check shows.
    EXPECT_EQ(g->GetParentNode().get(), nullptr);
    EXPECT_EQ(g->AsXmlText(), "<g><a x=\"1\"/><b>t</b><c><d/></c></g>");
    EXPECT_EQ(b->GetParentNode().get(), g.get());
    EXPECT_EQ(other->AsXmlText(), g->AsXmlText());
    g = nullptr; // the held child loses its parent, the rest goes
    EXPECT_EQ(b->GetParentNode().get(), nullptr);
    EXPECT_EQ(b->AsXmlText(), "<b>t</b>");
}

TEST_F(XmlChildren, ListOperationsAndIndices)
{
    // The raw list pointer stays valid because the element keeps its list. It offers Insert, Put
    // and Delete, which are used here directly; the interface reference next to it stands for the
    // list a caller holds.
    TXmlNodeList* list = Obj(root)->ChildList();
    TXmlRef<IXmlNodeList> children = root->GetChildNodes();
    children->Exchange(0, 1);
    EXPECT_EQ(Dump(root), "r(b a)");
    // The list has two items, so 2 is already outside. The pair of two equal indices raises as
    // well: the range is checked before the case of nothing to exchange.
    for (auto [i, j] : {std::pair{-1, 0}, {0, 2}, {2, 2}})
        ExpectXmlError([&] { children->Exchange(i, j); }, "Error exchanging elements of the list: Index out of range");

    // Created with the table of the root and without a parent, so the list takes the node itself
    // and no copy. The later checks by c.get() depend on that.
    TXmlRef<TXmlElement> c = TXmlElement::Create(Obj(root)->NameTable(), Obj(root)->NameTable()->Intern("c"));
    for (int32_t index : {-2, 3, 100})
        ExpectXmlError([&] { list->Insert(c.get(), index); }, "Error inserting into the list: Index out of range");
    // An insert position may run from 0 up to the count, one more than for Delete and Put, which
    // need an existing item. With two items 2 is fine and 3 raises; with four items Delete(4)
    // raises.
    list->Insert(c.get(), 2); // at the count: the end
    list->Insert(c.get(), 0);
    EXPECT_EQ(Dump(root), "r(c b a c)");
    EXPECT_EQ(list->IndexOf(c.get()), 0);
    for (int32_t index : {-1, 4})
        ExpectXmlError([&] { list->Delete(index); }, "Error deleting from the list: Index out of range");
    ExpectXmlError([&] { list->Put(4, c.get()); }, "Error replacing an element of the list: Index out of range");
    // From r(c b a c) this takes the first c away, leaving r(b a c). The remaining c is at index
    // 2, which Remove returns, and with that last entry its parent link is cleared.
    list->Delete(0);
    EXPECT_EQ(list->Remove(c.get()), 2);
    EXPECT_EQ(c->GetParentNode().get(), nullptr);
    EXPECT_EQ(Dump(root), "r(b a)");

    // Clearing drops the items but neither the storage nor the list object, so a list held by a
    // caller stays connected and refilling needs no new memory up to the old size.
    int32_t capacity = list->Capacity();
    root->ClearChildren();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Capacity(), capacity);
    EXPECT_EQ(root->GetChildNodes().get(), children.get());
    EXPECT_EQ(a->GetParentNode().get(), nullptr);
    EXPECT_EQ(b->GetParentNode().get(), nullptr);
}

TEST_F(XmlChildren, AddOperationsAppendInOrder)
{
    root->AddText("t");
    root->AddCDATA("c");
    root->AddComment("m");
    // Empty data is allowed, as the ?q in the dump shows. Names can be given as text or as a
    // handle from the document's table, with the same result.
    root->AddProcessingInstruction("p", "d");
    root->AddProcessingInstruction(doc->GetNameTable()->Intern("q"), "");
    root->AddChildElement(doc->GetNameTable()->Intern("h"));
    EXPECT_EQ(Dump(root), "r(a b \"t\" <![c]> <!--m--> ?pd ?q h)");
    // Children() gives them in list order; whichever method added a node, its parent link has to
    // be set.
    for (TXmlNode* child : Obj(root)->Children())
        EXPECT_EQ(child->Parent(), Obj(root));
}

// =====================================================================================
// Cloning
// =====================================================================================

TEST(XmlClone, EveryKind)
{
    TXmlRef<IXmlDocument> doc = OperatorsDocument();
    doc->SetKeepWhitespace(true);
    doc->SetAttrText("docattr", "x");
    TXmlRef<IXmlNode> root = doc->FindChildElement("operators");
    TXmlRef<IXmlElement> op = root->FindChildElement("operator")->AsElement();
    op->AddText("t");
    op->AddCDATA("c");
    op->AddComment("m");
    TXmlRef<IXmlProcessingInstruction> pi = op->AddProcessingInstruction("p", "data");
    pi->SetAttrText("pa", "1");
    TXmlRef<IXmlElement> valued = root->AddChildElement("valued");
    valued->SetValue(TXmlValue::Integer(42));

    // A shallow copy keeps the attributes and drops the children. The value stored in an element
    // belongs to the element and not to its children, so it is copied in both cases and keeps its
    // kind.
    EXPECT_EQ(Dump(root->CloneNode(false)), "operators[default=0]");
    EXPECT_EQ(Dump(root->CloneNode(true)),
              "operators[default=0](operator[name=one url=k1](\"t\" <![c]> <!--m--> ?p[pa=1]data) valued=42)");
    EXPECT_EQ(Dump(pi->CloneNode(false)), "?p[pa=1]data");
    TXmlRef<IXmlNode> valuedCopy = valued->CloneNode(false);
    EXPECT_EQ(valuedCopy->ValueKind(), varInteger);

    // The copy of a document takes the children and shares the name table, but neither docattr nor
    // the KeepWhitespace setting comes along. A caller who needs those has to set them again on
    // the copy.
    TXmlRef<IXmlNode> docCopy = doc->CloneNode(true);
    EXPECT_EQ(Dump(docCopy), "#doc(operators[default=0](operator[name=one url=k1](\"t\" <![c]> <!--m--> "
                             "?p[pa=1]data) valued=42))");
    EXPECT_EQ(docCopy->GetNameTable().get(), doc->GetNameTable().get());
    EXPECT_FALSE(static_cast<TXmlDocument*>(Obj(docCopy))->GetKeepWhitespace());
    EXPECT_EQ(Dump(doc->CloneNode(false)), "#doc");

    // Copies have no parent and do not disturb the original.
    TXmlRef<IXmlNode> copy = op->CloneNode(true);
    EXPECT_EQ(copy->GetParentNode().get(), nullptr);
    EXPECT_EQ(op->GetParentNode().get(), root.get());
    // Changing the copy must not reach the original, so the attribute values cannot be shared in a
    // way that lets a write through.
    copy->SetAttrText("name", "changed");
    EXPECT_EQ(op->AttrText("name", ""), "one");
}

// =====================================================================================
// Documents
// =====================================================================================

TEST(XmlDocument, StartDocumentAndRootElement)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    EXPECT_EQ(doc->RootElement().get(), nullptr);
    doc->SetAttrText("kept", "1");
    doc->AddComment("dropped");
    // Removes the existing children, then adds the xml declaration and the root element and
    // returns the latter. Attributes set on the document itself stay. An empty version or encoding
    // is replaced by 1.0 and GB2312.
    TXmlRef<IXmlElement> root = doc->StartDocument("", "", "operators");
    EXPECT_EQ(Dump(doc), "#doc[kept=1](?xml[version=1.0 encoding=GB2312] operators)");
    EXPECT_EQ(doc->RootElement().get(), root.get());
    TXmlRef<IXmlNameTable> table = doc->GetNameTable();
    // The name of the declaration's second attribute has to be the predefined handle of the table,
    // so that code comparing with EncodingName() recognises it.
    EXPECT_EQ(doc->GetChildNodes()->GetItem(0)->AttrNameHandleAt(1),
              static_cast<TXmlNameTable*>(table->TargetObject())->EncodingName());
    // Calling it again starts over instead of adding a second declaration or root.
    doc->StartDocument("1.1", "UTF-8", table->Intern("other"));
    EXPECT_EQ(Dump(doc), "#doc[kept=1](?xml[version=1.1 encoding=UTF-8] other)");

    // With a root name the factory starts the document at once, declaration included.
    TXmlRef<IXmlDocument> made = MakeXmlDocument("root", "", "");
    EXPECT_EQ(Dump(made), "#doc(?xml[version=1.0 encoding=GB2312] root)");
    EXPECT_EQ(made->RootElement()->GetNodeName(), "root");
}

TEST(XmlDocument, SharedNameTable)
{
    TXmlRef<IXmlNameTable> table = MakeXmlNameTable();
    // An empty root name gives a document without children, and the table passed in is used as it
    // is. Both documents then give the same handle for the same text.
    TXmlRef<IXmlDocument> one = MakeXmlDocument("", "", "", table.get());
    TXmlRef<IXmlDocument> two = MakeXmlDocument("", "", "", table.get());
    EXPECT_EQ(one->GetNameTable().get(), table.get());
    TXmlRef<IXmlElement> e = one->AddChildElement("shared");
    EXPECT_EQ(e->NodeNameHandle(), table->Intern("shared"));
    // Same table, other document: a child of a node is still copied.
    two->AppendChild(e.get());
    EXPECT_NE(two->RootElement().get(), e.get());
    // The copy has the same name handle as the original, since both use the one table.
    EXPECT_EQ(two->RootElement()->NodeNameHandle(), e->NodeNameHandle());
}

TEST(XmlDocument, OwnerDocumentAndKeepWhitespace)
{
    TXmlRef<IXmlDocument> doc = OperatorsDocument();
    TXmlRef<IXmlNode> op = doc->FindChildElement("operators\\operator");
    EXPECT_EQ(op->GetOwnerDocument().get(), doc.get());
    // A document counts as its own owner. An element fresh from CreateElement has none, although
    // it uses the document's name table; ownership comes from the chain of parents.
    EXPECT_EQ(doc->GetOwnerDocument().get(), doc.get());
    EXPECT_EQ(doc->CreateElement("x")->GetOwnerDocument().get(), nullptr);
    EXPECT_EQ(DefaultKeepWhitespace, false);
    EXPECT_FALSE(doc->GetKeepWhitespace());
    doc->SetKeepWhitespace(true);
    EXPECT_TRUE(Obj(op)->KeepsWhitespace());
}

// =====================================================================================
// Text output
// =====================================================================================

TEST(XmlTextOutput, EscapesNamesValuesAndSections)
{
    // One document with each kind of output. In the attribute <, & and the double quote are
    // escaped, in the text the > is. The element without content is written in the short form, the
    // integer value as its text, and the comment keeps its blanks.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument("root", "", "");
    TXmlRef<IXmlElement> root = doc->RootElement();
    root->SetAttrText("q", "a<b & \"c\"");
    root->AddChildElement("v")->SetValue(TXmlValue::Integer(3));
    root->AddChildElement("empty");
    root->AddText("x>y");
    // The end mark inside the text is cut as SetTextAsCDATA does it: the first section ends with
    // "a]" and the next begins with "]>b". Here it is the writer that splits one node into two
    // sections.
    root->AddCDATA("a]]>b");
    root->AddComment(" c ");
    EXPECT_EQ(doc->AsXmlText(),
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>"
              "<root q=\"a&lt;b &amp; &quot;c&quot;\"><v>3</v><empty/>x&gt;y<![CDATA[a]]]><![CDATA[]>b]]><!-- c --></root>");
    // The declaration is a child of the document, so writing its child list gives the whole
    // document.
    EXPECT_EQ(doc->GetChildNodes()->AsXmlText(), doc->AsXmlText());
}

// =====================================================================================
// Lifetime
// =====================================================================================

TEST(XmlLifetime, DroppingTheDocumentFreesEverything)
{
    // The table serves as a counter: each node holds a reference to it, so a count above one after
    // the block means that some node was not freed. It is declared outside the block to outlive
    // the nodes.
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument("", "", "", table.get());
        TXmlRef<IXmlElement> root = doc->AddChildElement("root");
        TXmlRef<IXmlElement> a = root->AddChildElement("a");
        // A node listed twice is held twice by its list and has to be released once for each
        // entry, no more and no less.
        root->AppendChild(a.get()); // listed twice
        for (int i = 0; i < 50; ++i) {
            TXmlRef<IXmlElement> c = a->AddChildElement("c");
            c->SetAttrText("s", std::string(100, 'x'));
            c->SetValue(TXmlValue::ByteArray("abc", 3));
            c->AddText("t");
        }
        TXmlRef<IXmlNodeList> query = a->FindChildElements("c"); // shares the children
        TXmlRef<IXmlNodeList> children = root->GetChildNodes();
        doc->AppendChild(doc->CloneNode(true).get()); // a document inside a document
        // The fifty c elements with their fifty text nodes alone hold a hundred references, and
        // the clone doubles them. This shows that the count really follows the nodes, so that the
        // 1 below means something.
        EXPECT_GT(table->RefCount(), 100u);
    }
    // Every node held the table: all of them are gone.
    EXPECT_EQ(table->RefCount(), 1u);
}

// Every node kind with all it can hold, small (in pool blocks) and large (on the heap):
// attributes past a pool block's array, values of each payload kind, more children than
// a pool block's item array takes, long texts. The nodes die in a tree (the subtree walk)
// and on their own (their destructors); the name table's count and, in the sanitizer
// build, the leak check tell that everything was given back.
TEST(XmlLifetime, EveryNodeKindReleasesWhatItHolds)
{
    const std::string big(3000, 'b');
    // Works through the node interface, so the same content can go under a root, an inner element
    // and an element without a document.
    auto fill = [&](IXmlNode* node) {
        for (int i = 0; i < 120; ++i)
            node->SetAttrText(fmt::format("a{}", i), i % 2 ? std::string_view(big) : std::string_view("s"));
        node->SetAttrValue("bytes", TXmlValue::ByteArray(big.data(), big.size()));
        for (int i = 0; i < 300; ++i) {
            // The children take turns: one with a large value, one with a short text, one with
            // neither. The large value is set through SetValue, so it is stored in the element
            // itself.
            TXmlRef<IXmlElement> child = node->AddChildElement("c");
            child->SetAttrText("x", "y");
            if (i % 3 == 0)
                child->SetValue(TXmlValue(big));
            else if (i % 3 == 1)
                child->SetText("short");
        }
        node->AddText(big);
        node->AddText("t");
        node->AddCDATA(big);
        node->AddComment(big);
        node->AddProcessingInstruction("pi", big);
    };
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    TXmlRef<IXmlNode> keptText, keptElement;
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument("", "", "", table.get());
        TXmlRef<IXmlElement> root = doc->StartDocument("1.0", "UTF-8", "root");
        fill(root.get());
        TXmlRef<IXmlElement> inner = root->AddChildElement("inner");
        fill(inner.get());
        // Nodes a client holds outlive the tree and die on their own later.
        TXmlRef<IXmlNodeList> children = root->GetChildNodes();
        // The first 300 children are the c elements, at 0 to 299, so 300 is the long text added
        // right after them. Item 0 is the c made with i = 0, which holds the large value.
        keptText = children->GetItem(300);
        keptElement = children->GetItem(0);
        ASSERT_EQ(keptText->GetText(), big);
    }
    EXPECT_EQ(keptElement->GetParentNode().get(), nullptr);
    EXPECT_EQ(keptElement->GetText(), big);
    // The tree is already gone, so each of these releases is the last one for its node and has to
    // give back the text, the attributes and the reference to the table.
    keptText = nullptr;
    keptElement = nullptr;
    EXPECT_EQ(table->RefCount(), 1u);
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument("", "", "", table.get());
        TXmlRef<IXmlElement> element = doc->CreateElement("e");
        fill(element.get());
        TXmlRef<IXmlElement> valued = doc->CreateElement("v");
        valued->SetAttrText("x", big);
        valued->SetValue(TXmlValue(big));
        TXmlRef<IXmlText> text = doc->CreateText(big);
        TXmlRef<IXmlCDATASection> cdata = doc->CreateCDATASection(big);
        TXmlRef<IXmlComment> comment = doc->CreateComment(big);
        TXmlRef<IXmlProcessingInstruction> pi = doc->CreateProcessingInstruction("pi", big);
        doc = nullptr; // the nodes without a parent are not the document's
        // The table reference of the test and the six nodes e, v, text, cdata, comment and pi make
        // at least seven. Nodes without a parent hold the table by themselves and need no document
        // for it.
        EXPECT_GT(table->RefCount(), 6u);
    }
    EXPECT_EQ(table->RefCount(), 1u);
}

// Freeing a node by a call for each level would need half a million nested calls and overflow the
// stack. Both ends are tested: dropping the document and, later, dropping a node that still has a
// deep subtree.
TEST(XmlLifetime, VeryDeepTreeIsFreedWithoutDeepRecursion)
{
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    TXmlRef<IXmlElement> kept;
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument("", "", "", table.get());
        TXmlRef<IXmlElement> node = doc->AddChildElement("top");
        for (int depth = 0; depth < 500000; ++depth) {
            // The assignment lets go of the level above, which the tree keeps alive, so the loop
            // holds one reference besides kept.
            node = node->AddChildElement("n");
            if (depth == 1000)
                kept = node; // a client's node deep inside keeps its own subtree
        }
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetParentNode().get(), nullptr);
    // The walk that freed the upper part had to stop at the held node and leave its child in
    // place.
    EXPECT_EQ(kept->GetChildNodes()->GetCount(), 1);
    // Now the remaining 498999 levels below go, this time starting from a node without a parent.
    kept = nullptr;
    EXPECT_EQ(table->RefCount(), 1u);
}

TEST(XmlLifetime, ChildListOutlivesItsOwner)
{
    TXmlRef<IXmlNodeList> children;
    TXmlRef<IXmlNode> child;
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        TXmlRef<IXmlElement> e = doc->AddChildElement("e");
        e->AddChildElement("x");
        e->AddChildElement("y");
        children = e->GetChildNodes();
        child = children->GetItem(0);
        EXPECT_EQ(child->GetParentNode().get(), e.get());
    }
    auto* list = static_cast<TXmlNodeList*>(children->TargetObject());
    // When the element goes, its list is told that it has no owner any more, and the items lose
    // their parent. The items themselves stay, since the list holds references to them.
    EXPECT_EQ(list->Owner(), nullptr);
    ASSERT_EQ(children->GetCount(), 2);
    EXPECT_EQ(child->GetParentNode().get(), nullptr);
    EXPECT_EQ(children->GetItem(1)->GetParentNode().get(), nullptr);
    EXPECT_EQ(children->GetItem(1)->GetNodeName(), "y");
    // Without an owner the list can still be changed. Removing an item must not try to reach the
    // former parent.
    children->Exchange(0, 1);
    list->Delete(0);
    EXPECT_EQ(children->GetCount(), 1);
    EXPECT_EQ(child->GetOwnerDocument().get(), nullptr);
}

TEST(XmlLifetime, NodeOutlivesItsParentAndDocument)
{
    TXmlRef<IXmlNode> kept;
    {
        TXmlRef<IXmlDocument> doc = OperatorsDocument();
        kept = doc->FindChildElement("operators\\operator");
        // The path is asked for while the parents still exist, to be compared with the empty one
        // after they are gone.
        EXPECT_EQ(kept->PathFromRoot(), "operators\\operator");
    }
    EXPECT_EQ(kept->GetParentNode().get(), nullptr);
    EXPECT_EQ(kept->GetOwnerDocument().get(), nullptr);
    EXPECT_EQ(kept->PathFromRoot(), "");
    // Its name table lives on with it.
    EXPECT_EQ(kept->GetNodeName(), "operator");
    // The handle at index 1 is resolved through the table that the node itself keeps alive; the
    // document that created the table no longer exists.
    EXPECT_EQ(kept->GetNameTable()->NameText(kept->AttrNameHandleAt(1)), "url");
    EXPECT_EQ(kept->AttrText("name", ""), "one");
}

TEST(XmlLifetime, ReferenceCountsStartAtOne)
{
    TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
    // Create returns a reference that owns the first count and adds none. The element made next
    // raises the table's count to 2, which is the behaviour the other lifetime tests rely on.
    EXPECT_EQ(table->RefCount(), 1u);
    TXmlRef<TXmlElement> e = TXmlElement::Create(table.get(), table->Intern("e"));
    EXPECT_EQ(e->RefCount(), 1u);
    EXPECT_EQ(table->RefCount(), 2u);
    // A reference to an interface counts on the same object as one to the class, so converting
    // adds one and clearing it takes one away.
    TXmlRef<IXmlNode> asNode = e;
    EXPECT_EQ(e->RefCount(), 2u);
    asNode = nullptr;
    EXPECT_EQ(e->RefCount(), 1u);
    // Moving hands the reference over, also to another interface type: the source becomes null and
    // the count stays at 1.
    TXmlRef<IXmlElement> moved = std::move(e);
    EXPECT_EQ(e.get(), nullptr);
    EXPECT_EQ(static_cast<TXmlBase*>(moved->TargetObject())->RefCount(), 1u);
}

} // namespace
} // namespace zorxml
