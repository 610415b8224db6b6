// The window against its layout table: every component's kind, place, size,
// caption and focus order, and the window's own settings.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <set>

#include "ConsoleFixture.h"
#include "MainLayout.h"

namespace {

QString shown(const char* cp936) { return QString::fromStdString(qztext::cp936ToUtf8(cp936 ? cp936 : "")); }

// The widget's visible text, when the kind has one.
QString widgetText(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    return {};
}

template <class Widget>
bool isKind(QWidget* w) {
    return qobject_cast<Widget*>(w) != nullptr;
}

}  // namespace

TEST_F(ConsoleTest, WindowPlacementCaptionColourAndFont) {
    const mainlayout::Window& w = mainlayout::window();
    EXPECT_EQ(form->Name, AnsiString("Form1"));
    EXPECT_EQ(form->Widget()->windowTitle(), QString::fromUtf8("Qz录音盒和录音卡开发示例"));
    form->Show();
    EXPECT_EQ(int(form->Left), 346);
    EXPECT_EQ(int(form->Top), 176);
    EXPECT_EQ(int(form->Width), 615);
    EXPECT_EQ(int(form->Height), 490);
    EXPECT_EQ(form->Widget()->frameGeometry(), QRect(w.left, w.top, w.width, w.height));
    const QPalette p = form->Widget()->palette();
    EXPECT_EQ(p.color(QPalette::Window), p.color(QPalette::Button));
    EXPECT_TRUE(form->Widget()->autoFillBackground());
    const QFont f = form->Widget()->font();
    EXPECT_EQ(f.families().value(0), QString("MS Sans Serif"));
    EXPECT_EQ(f.pixelSize(), 11);
    EXPECT_EQ(form->Font->Height, -11);
    EXPECT_EQ(form->Button1->Widget()->font().pixelSize(), 11);  // inherited
}

TEST_F(ConsoleTest, EveryComponentAsTheTableSays) {
    const auto table = mainlayout::components();
    ASSERT_EQ(table.size(), 34u);
    EXPECT_EQ(form->ComponentCount(), 34);
    std::set<std::string> names;
    for (const mainlayout::Component& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second);
        TComponent* found = form->FindComponent(row.name);
        ASSERT_NE(found, nullptr);
        std::visit(
            [&](auto field) {
                auto* c = form.get()->*field;
                EXPECT_EQ(static_cast<TComponent*>(c), found);
                using T = std::remove_pointer_t<decltype(c)>;
                if constexpr (std::is_base_of_v<TControl, T>) {
                    QWidget* w = c->Widget();
                    EXPECT_EQ(w->parentWidget(), form->Widget());
                    EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height));
                    EXPECT_EQ(int(c->TabOrder), row.tabOrder);
                    const bool kind = std::is_same_v<T, TButton>  ? isKind<QPushButton>(w)
                                      : std::is_same_v<T, TLabel> ? isKind<QLabel>(w)
                                      : std::is_same_v<T, TEdit>  ? isKind<QLineEdit>(w)
                                                                  : isKind<QPlainTextEdit>(w);
                    EXPECT_TRUE(kind);
                    EXPECT_EQ(widgetText(w), shown(row.text));  // edits and the log start empty
                    EXPECT_EQ(row.handler != nullptr, (std::is_same_v<T, TButton>));
                }
                if constexpr (std::is_same_v<T, TTimer>) {
                    EXPECT_EQ(int(c->Interval), row.interval);
                    EXPECT_FALSE(c->Enabled);
                    EXPECT_NE(row.handler, nullptr);
                }
                if constexpr (std::is_base_of_v<TOpenDialog, T>) {
                    EXPECT_EQ(c->Filter, AnsiString("wav|*.wav|all|*.*"));
                    EXPECT_EQ(c->IsSaveDialog(), (std::is_same_v<T, TSaveDialog>));
                }
            },
            row.field);
    }
}

TEST_F(ConsoleTest, FocusFollowsTheTabColumn) {
    std::vector<std::pair<int, QWidget*>> byTab;
    for (const mainlayout::Component& row : mainlayout::components())
        if (row.tabOrder >= 0)
            byTab.emplace_back(row.tabOrder,
                               std::visit([&](auto f) -> QWidget* {
                                   if constexpr (std::is_base_of_v<TControl,
                                                                   std::remove_pointer_t<std::remove_reference_t<decltype(form.get()->*f)>>>)
                                       return (form.get()->*f)->Widget();
                                   return nullptr;
                               }, row.field));
    std::sort(byTab.begin(), byTab.end());
    ASSERT_EQ(byTab.size(), 25u);
    for (std::size_t i = 0; i < byTab.size(); ++i) EXPECT_EQ(byTab[i].first, int(i));  // 0 to 24, once each

    // Walk Qt's focus chain from the first and keep the widgets Tab stops at.
    std::vector<QWidget*> chain;
    QWidget* w = byTab.front().second;
    for (int steps = 0; w && steps < 500; ++steps) {
        if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
        w = w->nextInFocusChain();
        if (w == byTab.front().second) break;
    }
    std::vector<QWidget*> expected;
    for (const auto& [tab, widget] : byTab) expected.push_back(widget);
    EXPECT_EQ(chain, expected);

    form->Show();
    EXPECT_EQ(form->Widget()->focusWidget(), form->Button9->Widget());  // Tab 0 starts with the focus
}

TEST_F(ConsoleTest, LogWrapsWithoutScrollBarsAndSupplierLabelHasSixLines) {
    auto* memo = qobject_cast<QPlainTextEdit*>(form->Memo1->Widget());
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form->Memo1->Lines->Count(), 0);
    const QString supplier = qobject_cast<QLabel*>(form->Label2->Widget())->text();
    EXPECT_EQ(supplier.count(u'\n'), 5);
    EXPECT_TRUE(supplier.contains(QString("example.com")));
}
