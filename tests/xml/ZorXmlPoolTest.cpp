// Page storage of trees: blocks freed in any order, blocks and nodes outliving their
// pool, their document and their name table, nodes moved between tables, child lists
// held after their tree died, and pages reused by later loads.

#include "ZorXmlInternal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zorxml {
namespace {

TXmlNode* Obj(IXmlNode* node) { return TXmlNode::FromInterface(node); }

// Enough records to fill several pages.
std::string RecordsXml(int count, const std::string& tag = "r")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        xml += "<" + tag + " id=\"" + n + "\" name=\"item-" + n + "\"><note>text " + n + " &amp; more</note><t k=\"v" +
               n + "\"/></" + tag + ">";
    }
    return xml + "</root>";
}

// Pages a dying pool gives back are kept by the thread for the next pools, a few at most;
// a pool on another thread has its own, and a thread's pages go when it ends.
TEST(XmlPool, PagesOfADeadPoolServeTheNextOne)
{
    auto pageOf = [](void* block) { return reinterpret_cast<uintptr_t>(block) & ~(uintptr_t)(TXmlPool::kPageSize - 1); };
    uintptr_t page = 0;
    {
        TXmlPool first;
        void* block = first.Allocate(64);
        page = pageOf(block);
        TXmlPool::Free(block, 64);
    }
    {
        TXmlPool next;
        void* block = next.Allocate(64);
        EXPECT_EQ(pageOf(block), page);
        TXmlPool::Free(block, 64);
    }
    // Many pages freed at once: the thread keeps some; the rest go, and new pools work.
    {
        TXmlPool big;
        std::vector<void*> blocks;
        for (int i = 0; i < 400; ++i)
            blocks.push_back(big.Allocate(TXmlPool::kMaxBlockSize));
        for (void* b : blocks)
            TXmlPool::Free(b, TXmlPool::kMaxBlockSize);
    }
    std::thread other([] {
        for (int round = 0; round < 3; ++round) {
            TXmlRef<IXmlDocument> doc = MakeXmlDocument();
            doc->LoadFromText(RecordsXml(500));
            EXPECT_EQ(doc->RootElement()->GetChildNodes()->GetCount(), 500);
        }
    });
    other.join();
    TXmlPool after;
    void* block = after.Allocate(16);
    std::memset(block, 1, 16);
    TXmlPool::Free(block, 16);
}

TEST(XmlPool, BlocksFreedInAnyOrder)
{
    enum class Order { Forward, Backward, OddsFirst };
    struct TCase {
        Order order;
        size_t size;
        int count;
    };
    const TCase cases[] = {
        {Order::Forward, 24, 3000},   {Order::Backward, 24, 3000}, {Order::OddsFirst, 24, 3000},
        {Order::Forward, 2048, 40},   {Order::Backward, 1000, 70}, {Order::OddsFirst, 8, 10000},
        // Pools of many pages, whose later pages are cut from runs of pages.
        {Order::OddsFirst, 2048, 400}, {Order::Backward, 24, 40000}, {Order::Forward, 200, 5000},
    };
    for (const TCase& c : cases) {
        TXmlPool pool;
        std::vector<char*> blocks;
        for (int i = 0; i < c.count; ++i) {
            auto* p = static_cast<char*>(pool.Allocate(c.size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TXmlPool::kAlignment, 0u);
            std::memset(p, i & 0xFF, c.size);
            blocks.push_back(p);
        }
        EXPECT_GT(pool.PageCount(), 1u) << c.size;
        std::vector<int> order(blocks.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        if (c.order == Order::Backward)
            std::reverse(order.begin(), order.end());
        if (c.order == Order::OddsFirst)
            std::stable_partition(order.begin(), order.end(), [](int i) { return i % 2 == 1; });
        for (int i : order) {
            EXPECT_EQ(static_cast<unsigned char>(blocks[i][c.size - 1]), static_cast<unsigned char>(i & 0xFF));
            TXmlPool::Free(blocks[i], c.size);
        }
        // The page being filled and one spare stay.
        EXPECT_LE(pool.PageCount(), 2u) << c.size;
        // An emptied page is filled again.
        void* again = pool.Allocate(c.size);
        EXPECT_LE(pool.PageCount(), 2u);
        TXmlPool::Free(again, c.size);
    }
}

TEST(XmlPool, BlocksOutliveTheirPool)
{
    for (int freeBefore : {0, 1, 500, 9000}) {
        SCOPED_TRACE(freeBefore);
        // Each block filled with its own number: a page given back with the pool, or a
        // block handed out twice, shows as a changed byte.
        auto fill = [](void* block, int i) { std::memset(block, i % 251 + 1, 40); };
        auto intact = [](const void* block, int i) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            return std::all_of(bytes, bytes + 40, [&](unsigned char b) { return b == i % 251 + 1; });
        };
        auto pool = std::make_unique<TXmlPool>();
        std::vector<void*> blocks;
        for (int i = 0; i < 15000; ++i) { // pages of their own first, then pages of runs
            blocks.push_back(pool->Allocate(40));
            fill(blocks.back(), i);
        }
        for (int i = 0; i < freeBefore; ++i)
            TXmlPool::Free(blocks[i], 40);
        pool.reset();
        // Live blocks keep their contents; the pages with live blocks go with their last
        // block (the sanitizer build sees a page freed early or never).
        std::vector<void*> other;
        for (int i = 0; i < 200; ++i) // memory reused by others must not be theirs
            other.push_back(std::malloc(40));
        for (size_t i = static_cast<size_t>(freeBefore); i < blocks.size(); ++i)
            EXPECT_TRUE(intact(blocks[i], static_cast<int>(i))) << i;
        for (void* p : other)
            std::free(p);
        for (size_t i = static_cast<size_t>(freeBefore); i < blocks.size(); ++i)
            TXmlPool::Free(blocks[i], 40);
    }
}

TEST(XmlPool, NodesOutliveDocumentAndNameTable)
{
    struct TCase {
        int records;
        int keep; // index of the record held
    };
    for (const TCase& c : {TCase{1, 0}, TCase{300, 0}, TCase{300, 299}, TCase{2000, 1000}}) {
        TXmlRef<IXmlElement> record;
        TXmlRef<IXmlNodeList> noteChildren;
        TXmlRef<IXmlNode> text;
        {
            TXmlRef<IXmlDocument> doc = MakeXmlDocument();
            doc->LoadFromText(RecordsXml(c.records));
            TXmlRef<IXmlNodeList> records = doc->RootElement()->GetChildNodes();
            ASSERT_EQ(records->GetCount(), c.records);
            record = records->GetItem(c.keep)->AsElement();
            noteChildren = record->FindChildElement("note")->GetChildNodes();
            text = noteChildren->GetItem(0);
        }
        // Everything else of the tree is gone; what is held still reads right.
        std::string n = std::to_string(c.keep);
        EXPECT_EQ(record->AttrText("name", ""), "item-" + n);
        EXPECT_EQ(record->GetParentNode().get(), nullptr);
        EXPECT_EQ(record->FindChildElement("t")->AttrText("k", ""), "v" + n);
        EXPECT_EQ(text->GetText(), "text " + n + " & more");
        // Changes after the tree died take blocks of the same, still living, table.
        record->SetAttrText("extra", std::string(3000, 'x'));
        for (int i = 0; i < 20; ++i)
            record->AddChildElement("added")->SetAttrInt("i", i);
        EXPECT_EQ(record->GetChildNodes()->GetCount(), 22);
        record = nullptr;
        // The note's list outlived its owner: it still holds its text node.
        ASSERT_EQ(noteChildren->GetCount(), 1);
        EXPECT_EQ(noteChildren->GetItem(0).get(), text.get());
        EXPECT_EQ(text->GetParentNode().get(), nullptr);
        noteChildren = nullptr;
        EXPECT_EQ(text->GetText(), "text " + n + " & more");
    }
}

TEST(XmlPool, HeldChildListOfDeadTree)
{
    for (int records : {1, 50, 1500}) {
        TXmlRef<IXmlNodeList> list;
        {
            TXmlRef<IXmlDocument> doc = MakeXmlDocument();
            doc->LoadFromText(RecordsXml(records));
            list = doc->RootElement()->GetChildNodes();
        }
        ASSERT_EQ(list->GetCount(), records);
        for (int i = 0; i < records; i += 7) {
            TXmlRef<IXmlNode> item = list->GetItem(i);
            EXPECT_EQ(item->GetParentNode().get(), nullptr);
            EXPECT_EQ(item->AsElement()->AttrInt("id", -1), i);
        }
    }
}

// An element of a class derived from the library's: it dies through its destructors
// wherever it is in a tree, and counts its deaths in the caller's counter.
class TCountedElement : public TXmlElement {
public:
    TCountedElement(TXmlNameTable* table, TNameHandle name, int* deaths) : TXmlElement(table, name), m_deaths(deaths) {}
    ~TCountedElement() override { ++*m_deaths; }

private:
    int* m_deaths;
};

// Under `root`, groups with parts of every kind and size: attribute values that fit a
// pool block and that do not, other value kinds, attribute arrays and item arrays too
// large for a pool block, text, CDATA, comment and processing instruction nodes with
// short and long texts.
void AddEveryPart(IXmlElement* root, int groups)
{
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        TXmlRef<IXmlElement> e = root->AddChildElement("e");
        e->SetAttrText("short", "s" + n);
        e->SetAttrText("long", std::string(3000, 'l') + n);
        e->SetAttrInt("int", g);
        e->AddChildElement("bytes")->SetValue(TXmlValue::ByteArray("abc", 3));
        e->AddChildElement("wide")->SetValue(TXmlValue::OleStr(u"wide " + std::u16string(50, u'w')));
        e->AddChildElement("number")->SetValue(TXmlValue::Double(g + 0.5));
        e->AddChildElement("big")->SetText(std::string(2500, 'b') + n);
        e->AddText("text " + n);
        e->AddCDATA("cdata " + n + std::string(40, 'c'));
        e->AddComment("c");
        e->AddProcessingInstruction("pi", "data " + std::string(30, 'd'));
        TXmlRef<IXmlElement> many = e->AddChildElement("many");
        for (int i = 0; i < 100; ++i)
            many->SetAttrInt(fmt::format("a{}", i), i);
        TXmlRef<IXmlElement> list = e->AddChildElement("list");
        for (int i = 0; i < 300; ++i)
            list->AddChildElement("i")->SetAttrInt("n", i);
    }
}

TEST(XmlPool, TreesOfEveryPartFreedAroundWhatIsHeld)
{
    constexpr int kGroups = 12, kMiddle = 7;
    enum class Form { Built, FromText, FromBinary };
    enum class Held { Nothing, Element, ChildList, Text, ManyAttrs, ListItem };
    std::string text, binary;
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument("root", "1.0", "UTF-8");
        AddEveryPart(doc->RootElement().get(), kGroups);
        text = doc->AsXmlText();
        binary = doc->ToBinaryString();
    }
    for (Form form : {Form::Built, Form::FromText, Form::FromBinary}) {
        for (Held held : {Held::Nothing, Held::Element, Held::ChildList, Held::Text, Held::ManyAttrs, Held::ListItem}) {
            SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << ", held " << static_cast<int>(held));
            TXmlRef<TXmlNameTable> table = TXmlNameTable::Create();
            int deaths = 0;
            TXmlRef<IXmlNode> node;
            TXmlRef<IXmlNodeList> list;
            {
                TXmlRef<IXmlDocument> doc = MakeXmlDocument("", "", "", table.get());
                if (form == Form::Built) {
                    doc->StartDocument("1.0", "UTF-8", "root");
                    AddEveryPart(doc->RootElement().get(), kGroups);
                } else if (form == Form::FromText) {
                    doc->LoadFromText(text);
                } else {
                    doc->LoadFromBinaryString(binary);
                }
                TXmlRef<IXmlNodeList> groups = doc->RootElement()->GetChildNodes();
                ASSERT_EQ(groups->GetCount(), kGroups);
                // Nodes that die through their destructors, with children, in the middle.
                TXmlRef<IXmlElement> third = groups->GetItem(3)->AsElement();
                TXmlRef<TCountedElement> counted =
                    AdoptXmlRef(new TCountedElement(table.get(), table->Intern("counted"), &deaths));
                third->AppendChild(counted.get());
                for (int i = 0; i < 3; ++i)
                    counted->AddChildElement("under")->SetAttrText("x", std::string(i * 1500, 'u'));
                TXmlRef<TXmlDocument> inner = TXmlDocument::Create(table.get());
                inner->AddChildElement("inside")->SetAttrText("y", "z");
                Obj(third.get())->ObtainChildList()->Append(inner.get());

                TXmlRef<IXmlElement> middle = groups->GetItem(kMiddle)->AsElement();
                switch (held) {
                case Held::Nothing:
                    break;
                case Held::Element:
                    node = middle;
                    break;
                case Held::ChildList:
                    list = middle->GetChildNodes();
                    break;
                case Held::Text:
                    node = middle->GetChildNodes()->GetItem(4);
                    break;
                case Held::ManyAttrs:
                    node = middle->FindChildElement("many");
                    break;
                case Held::ListItem:
                    node = middle->FindChildElement("list")->GetChildNodes()->GetItem(150);
                    break;
                }
            }
            EXPECT_EQ(deaths, 1);
            const std::string n = std::to_string(kMiddle);
            switch (held) {
            case Held::Nothing:
                break;
            case Held::Element: {
                TXmlRef<IXmlElement> e = node->AsElement();
                EXPECT_EQ(e->GetParentNode().get(), nullptr);
                EXPECT_EQ(e->AttrText("short", ""), "s" + n);
                EXPECT_EQ(e->AttrText("long", ""), std::string(3000, 'l') + n);
                EXPECT_EQ(e->AttrInt("int", -1), kMiddle);
                EXPECT_EQ(e->FindChildElement("big")->GetText(), std::string(2500, 'b') + n);
                EXPECT_EQ(e->FindChildElement("list")->GetChildNodes()->GetCount(), 300);
                EXPECT_EQ(e->FindChildElement("many")->AttrInt("a99", -1), 99);
                break;
            }
            case Held::ChildList: {
                ASSERT_EQ(list->GetCount(), 10);
                for (int i = 0; i < list->GetCount(); ++i)
                    EXPECT_EQ(list->GetItem(i)->GetParentNode().get(), nullptr) << i;
                EXPECT_EQ(list->GetItem(3)->GetText(), std::string(2500, 'b') + n);
                EXPECT_EQ(list->GetItem(4)->GetText(), "text " + n);
                EXPECT_EQ(list->GetItem(5)->GetText(), "cdata " + n + std::string(40, 'c'));
                EXPECT_EQ(TrimBlankBytes(list->GetItem(7)->GetText()), "data " + std::string(30, 'd'));
                EXPECT_EQ(list->GetItem(9)->GetChildNodes()->GetItem(299)->AttrInt("n", -1), 299);
                break;
            }
            case Held::Text:
                EXPECT_EQ(node->GetParentNode().get(), nullptr);
                EXPECT_EQ(node->GetText(), "text " + n);
                break;
            case Held::ManyAttrs:
                EXPECT_EQ(node->GetParentNode().get(), nullptr);
                for (int i = 0; i < 100; i += 11)
                    EXPECT_EQ(node->AttrInt(fmt::format("a{}", i), -1), i);
                break;
            case Held::ListItem:
                EXPECT_EQ(node->GetParentNode().get(), nullptr);
                EXPECT_EQ(node->AttrInt("n", -1), 150);
                break;
            }
            node = nullptr;
            list = nullptr;
            // Every node held the table, and every block is given back: only the page
            // being filled and a spare one may stay.
            EXPECT_EQ(table->RefCount(), 1u);
            EXPECT_LE(table->Pool().PageCount(), 2u);
        }
    }
}

TEST(XmlPool, NodesMovedBetweenTables)
{
    enum class How { Append, AppendAfterRemove, ReplaceChild };
    for (How how : {How::Append, How::AppendAfterRemove, How::ReplaceChild}) {
        TXmlRef<IXmlDocument> target = MakeXmlDocument("target");
        TXmlRef<IXmlElement> root = target->RootElement();
        root->AddChildElement("placeholder");
        {
            TXmlRef<IXmlDocument> source = MakeXmlDocument();
            source->LoadFromText(RecordsXml(400));
            TXmlRef<IXmlElement> sourceRoot = source->RootElement();
            TXmlRef<IXmlNode> moved = sourceRoot->GetChildNodes()->GetItem(123);
            if (how == How::AppendAfterRemove)
                sourceRoot->RemoveChild(moved.get());
            if (how == How::ReplaceChild)
                root->ReplaceChild(moved.get(), root->FindChildElement("placeholder").get());
            else
                root->AppendChild(moved.get());
        }
        // The source document and its table are gone; the copy lives in the target.
        TXmlRef<IXmlElement> copy = root->FindChildElement("r")->AsElement();
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_EQ(Obj(copy.get())->NameTable(), Obj(target.get())->NameTable());
        EXPECT_EQ(copy->AttrText("name", ""), "item-123");
        EXPECT_EQ(copy->NodeNameHandle(), Obj(target.get())->NameTable()->Intern("r"));
        copy->SetAttrText("name", "changed");
        copy->AddChildElement("more");
        for (int i = 0; i < 30; ++i)
            copy->SetAttrInt(fmt::format("a{}", i), i);
        EXPECT_EQ(copy->AttrText("name", ""), "changed");
        EXPECT_EQ(copy->FindChildElement("note")->GetText(), "text 123 & more");
        std::string xml = target->AsXmlText();
        EXPECT_NE(xml.find("a29=\"29\""), std::string::npos);
        copy = nullptr;
        root = nullptr;
        target = nullptr;
    }
}

TEST(XmlPool, MoveToNameTableKeepsMemory)
{
    TXmlRef<TXmlNameTable> other = TXmlNameTable::Create();
    TXmlRef<TXmlNode> element;
    {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->LoadFromText(RecordsXml(600));
        element = Obj(doc->RootElement()->GetChildNodes()->GetItem(599).get());
        doc->RootElement()->ClearChildren();
        element->MoveToNameTable(other.get());
    }
    EXPECT_EQ(element->NameTable(), other.get());
    EXPECT_EQ(element->AttrText("id", ""), "599");
    element->SetAttrText("id", "x");
    EXPECT_EQ(element->AttrText("id", ""), "x");
    element = nullptr;
    other = nullptr;
}

TEST(XmlPool, LoadsReusePages)
{
    for (int records : {10, 500, 3000}) {
        TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
        const std::string xml = RecordsXml(records);
        doc->LoadFromText(xml);
        const size_t first = doc->NameTable()->Pool().PageCount();
        for (int i = 0; i < 5; ++i)
            doc->LoadFromText(xml);
        EXPECT_LE(doc->NameTable()->Pool().PageCount(), first + 2) << records;
        EXPECT_EQ(doc->RootElement()->GetChildNodes()->GetCount(), records);
    }
}

TEST(XmlPool, ValuesOutliveTheirTree)
{
    struct TCase {
        size_t length;
    };
    for (TCase c : {TCase{1}, TCase{100}, TCase{2100}, TCase{70000}}) {
        const std::string value(c.length, 'v');
        TXmlValue attr, text, copied;
        {
            TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
            doc->LoadFromText("<a x=\"" + value + "\">" + value + "</a>");
            auto* a = static_cast<TXmlElement*>(Obj(doc->RootElement().get()));
            attr = std::move(a->FindAttr(doc->NameTable()->Intern("x"))->Value);
            auto* t = static_cast<TXmlText*>(a->Children()[0]);
            copied = t->Value();
            text = std::move(t->Value());
        }
        EXPECT_EQ(attr.StrRaw(), value);
        EXPECT_EQ(text.StrRaw(), value);
        EXPECT_EQ(copied.StrRaw(), value);
        TXmlValue again = text;
        text = TXmlValue();
        EXPECT_EQ(again.StrRaw(), value);
    }
}

// A document of every part a reader puts on the heap: long values, texts, comments,
// CDATA sections and instruction data, an attribute array and a child array too large
// for a page block.
std::string HeapPartsXml()
{
    const std::string longText(5000, 'x');
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><?app " + longText + "?><!--" + longText +
                      "--><root big=\"" + longText + "\"";
    for (int i = 0; i < 120; ++i)
        xml += fmt::format(" a{}=\"v{}\"", i, i);
    xml += "><![CDATA[" + longText + "]]><t>" + longText + "</t><!--" + longText + "-->";
    for (int i = 0; i < 600; ++i)
        xml += fmt::format("<c i=\"{}\">{}</c>", i, i % 7 ? "short" : longText);
    return xml + "<leaf/></root>";
}

size_t HeapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Heap taken by `round` run many times, after a few runs that fill the thread's caches: a
// round that loses a block of 5000 bytes loses 100 KiB.
size_t HeapGrowth(const std::function<void()>& round)
{
    for (int i = 0; i < 3; ++i)
        round();
    const size_t before = HeapInUse();
    for (int i = 0; i < 20; ++i)
        round();
    const size_t after = HeapInUse();
    return after > before ? after - before : 0;
}

constexpr size_t kHeapSlack = 32 * 1024;

// A tree only its reader has touched goes at once with its document, or when the
// document loads again: its heap parts are freed, its pages given back, and the next
// load reads the same tree.
TEST(XmlPool, ReadTreeGoesAtOnce)
{
    const std::string xml = HeapPartsXml();
    auto check = [](TXmlDocument& doc) {
        EXPECT_EQ(doc.NameTable()->TreeDocument(), &doc);
        const std::span<TXmlNode* const> top = doc.Children();
        ASSERT_EQ(top.size(), 4u);
        EXPECT_EQ(static_cast<TXmlProcessingInstruction*>(top[1])->Data().size(), 5001u); // and its blank
        EXPECT_EQ(static_cast<TXmlComment*>(top[2])->Text().size(), 5000u);
        TXmlNode* root = top[3];
        EXPECT_EQ(root->AttrCountRaw(), 121);
        EXPECT_EQ(root->Attrs()[0].Value.StrRaw().size(), 5000u);
        ASSERT_EQ(root->Children().size(), 604u);
        TXmlNode* last = root->Children()[602];
        EXPECT_EQ(static_cast<TXmlText*>(last->Children()[0])->Value().StrRaw(), "short");
    };
    TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
    doc->LoadFromText(xml);
    check(*doc);
    const size_t pages = doc->NameTable()->Pool().PageCount();
    for (int i = 0; i < 3; ++i) {
        doc->LoadFromText(xml);
        check(*doc);
        EXPECT_LE(doc->NameTable()->Pool().PageCount(), pages + 1);
    }
    EXPECT_LT(HeapGrowth([&] { doc->LoadFromText(xml); }), kHeapSlack);
    EXPECT_LT(HeapGrowth([&] { TXmlDocument::Create()->LoadFromText(xml); }), kHeapSlack);
    // A failed load leaves the part read, which goes the same way.
    EXPECT_LT(HeapGrowth([&] {
                  TXmlRef<TXmlDocument> broken = TXmlDocument::Create();
                  EXPECT_THROW(broken->LoadFromText(xml.substr(0, xml.size() - 3000)), EXmlError);
                  EXPECT_EQ(broken->NameTable()->TreeDocument(), broken.get());
              }),
              kHeapSlack);
}

// Anything but the reader that may hold, make, free or change a node of the table ends
// that: the document then frees its tree node by node, around what is held, and loses
// nothing on the heap.
TEST(XmlPool, TreeTouchedOutsideItsReaderGoesNodeByNode)
{
    const std::string xml = HeapPartsXml();
    const std::string longValue(3000, 'y');
    TXmlRef<IXmlNode> held;
    TXmlRef<IXmlNodeList> heldList;
    struct TCase {
        const char* name;
        std::function<void(TXmlDocument&)> act;
        std::function<void()> afterDocument; // checks what is held once the document is gone
        bool stays = false;                  // the document keeps freeing at once
    };
    const TCase cases[] = {
        {"root held", [&](TXmlDocument& d) { held = d.RootElement(); },
         [&] {
             EXPECT_EQ(held->AttrText("a1", ""), "v1");
             EXPECT_EQ(held->GetChildNodes()->GetCount(), 604);
         }},
        {"a top node taken from the document's list", [&](TXmlDocument& d) { held = d.GetChildNodes()->GetItem(2); },
         [&] { EXPECT_EQ(held->GetText().size(), 5000u); }},
        {"the document's list held", [&](TXmlDocument& d) { heldList = d.GetChildNodes(); },
         [&] {
             ASSERT_EQ(heldList->GetCount(), 4);
             EXPECT_EQ(heldList->GetItem(3)->AttrText("a2", ""), "v2");
         },
         true},
        {"a list below held", [&](TXmlDocument& d) { heldList = d.RootElement()->GetChildNodes(); },
         [&] { EXPECT_EQ(heldList->GetItem(0)->GetText().size(), 5000u); }},
        {"a value set by path", [&](TXmlDocument& d) { d.SetValueAtPath("root\\t", TXmlValue(longValue)); }, [] {}},
        {"a leaf's value set by path", [&](TXmlDocument& d) { d.SetValueAtPath("root\\leaf", TXmlValue(longValue)); },
         [] {}},
        {"a child's text written", [&](TXmlDocument& d) { d.WriteChildText("root", longValue); }, [] {}},
        {"a list made by a path", [&](TXmlDocument& d) { EXPECT_EQ(d.ValueAtPath("root\\leaf\\none").StrRaw(), ""); },
         [] {}},
        {"a node made", [&](TXmlDocument& d) { held = d.CreateElement("free"); },
         [&] { EXPECT_EQ(held->GetNodeName(), "free"); }},
        {"the children cleared", [&](TXmlDocument& d) { d.ClearChildren(); }, [] {}},
        {"another document on the table",
         [&](TXmlDocument& d) {
             TXmlRef<TXmlDocument> other = TXmlDocument::Create(d.NameTable());
             other->LoadFromText("<other/>");
             held = other;
         },
         [&] { EXPECT_EQ(held->AsXmlText(), "<other/>"); }},
    };
    for (const TCase& c : cases) {
        const size_t growth = HeapGrowth([&] {
            TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
            doc->LoadFromText(xml);
            c.act(*doc);
            EXPECT_EQ(doc->NameTable()->TreeDocument() == doc.get(), c.stays) << c.name;
            doc = nullptr;
            c.afterDocument();
            held = nullptr;
            heldList = nullptr;
        });
        EXPECT_LT(growth, kHeapSlack) << c.name;
    }
}

} // namespace
} // namespace zorxml
