// HTML dialogs, the MYBUTTON and PROGRESS tags, the gauge's painting.
#include <gtest/gtest.h>

#include <functional>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/ffile.h>
#include <wx/frame.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include "app/CAboutDlg.h"
#include "app/CHtmlDialog.h"
#include "app/CTPSWidget.h"
#include "app/OkCancelDialog.h"
#include "tests/support/GuiTestUtil.h"

using vxtest::Pump;

namespace {

// The shown children of `parent` of class T. wx's own type information, not
// dynamic_cast: the toolkit's classes are not reliably matched across its
// shared libraries by the C++ run-time type information.
template <typename T> std::vector<T*> childrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(T)) && child->IsShown())
            found.push_back(static_cast<T*>(child));
    return found;
}

// Green pixels in the gauge's first row, as it paints itself.
int greenWidth(const CTPSWidget& gauge, int width)
{
    wxBitmap bitmap(width, 40);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        gauge.Render(dc, width);
    }
    const wxImage image = bitmap.ConvertToImage();
    int green = 0;
    for (int x = 0; x < width; ++x)
        if (image.GetRed(x, 10) == 0 && image.GetGreen(x, 10) == 255 && image.GetBlue(x, 10) == 0)
            ++green;
    return green;
}

struct DialogFixture : ::testing::Test {
    void SetUp() override
    {
        dialog = new CHtmlDialog(nullptr, wxID_ANY, "test");
        dialog->Bind(wxEVT_HTML_LINK_CLICKED, [this](wxHtmlLinkEvent& e) { links.push_back(e.GetLinkInfo().GetHref()); },
                     ID_HTMLWINDOW);
        dialog->Show();
    }
    void TearDown() override
    {
        dialog->Destroy();
        Pump();
    }
    CHtmlDialog* dialog = nullptr;
    std::vector<wxString> links;
};

} // namespace

TEST_F(DialogFixture, MyButtonClickIsReportedAsALinkClick)
{
    struct Case {
        const char* tag;
        int id;
        const char* label;
        const char* href;
    };
    const Case cases[] = {
        {"<MYBUTTON ID='7' NAME='Start' URL='appevt:fwupdate'>", 7, "Start", "appevt:fwupdate"},
        {"<mybutton id=2000 name=Update>", 2000, "Update", "mybutton://2000"},
        {"<mybutton id=0x10 name=Hex>", 16, "Hex", "mybutton://16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        links.clear();
        dialog->SetHtml(wxString("<html><body>Offer ") + c.tag + "</body></html>");
        Pump();
        auto buttons = childrenOf<wxButton>(dialog->GetHtmlWindow());
        ASSERT_EQ(1u, buttons.size());
        EXPECT_EQ(c.id, buttons[0]->GetId());
        EXPECT_EQ(c.label, buttons[0]->GetLabel());
        wxCommandEvent click(wxEVT_BUTTON, buttons[0]->GetId());
        click.SetEventObject(buttons[0]);
        buttons[0]->GetEventHandler()->ProcessEvent(click);
        EXPECT_EQ(std::vector<wxString>{c.href}, links);
    }
}

TEST_F(DialogFixture, MyButtonSizeAttributes)
{
    dialog->SetHtml("<html><body><mybutton id=3 name=Wide width=180 height=44></body></html>");
    Pump();
    auto buttons = childrenOf<wxButton>(dialog->GetHtmlWindow());
    ASSERT_EQ(1u, buttons.size());
    EXPECT_EQ(wxSize(180, 44), buttons[0]->GetSize());
}

TEST_F(DialogFixture, ReplacingThePageRemovesTheOldWidgets)
{
    dialog->SetHtml("<html><body><mybutton id=2000 name=Update></body></html>");
    dialog->SetHtml("<html><body>Step 1<br><progress id='1' max='500' pos='20'/></body></html>");
    Pump();
    EXPECT_TRUE(childrenOf<wxButton>(dialog->GetHtmlWindow()).empty());
    auto gauges = childrenOf<CTPSWidget>(dialog->GetHtmlWindow());
    ASSERT_EQ(1u, gauges.size());
    EXPECT_EQ(20, gauges[0]->GetValue());
    dialog->SetHtml("<html><body>Done</body></html>");
    Pump();
    EXPECT_TRUE(childrenOf<CTPSWidget>(dialog->GetHtmlWindow()).empty());
}

TEST(ProgressTag, BarWidthFollowsPosOverMax)
{
    struct Case {
        int max, pos, width, green;
    };
    const Case cases[] = {
        {200, 0, 200, 5},     // the minimum bar
        {200, 100, 200, 100}, // half of the gauge
        {200, 200, 200, 200}, // full
        {10, 3, 200, 60},
        {0, 5, 200, 5},       // an empty range never divides by zero
    };
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "gauge");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.max << " pos " << c.pos);
        CTPSWidget* gauge = new CTPSWidget(frame, 1, wxDefaultPosition, wxSize(c.width, 30), wxSIMPLE_BORDER);
        gauge->SetScale(1.0f);
        gauge->ShowRange(false);
        gauge->SetGoodRange(0, c.max);
        gauge->SetValue(c.pos);
        EXPECT_EQ(c.green, greenWidth(*gauge, c.width));
        gauge->Destroy();
    }
    frame->Destroy();
    Pump();
}

TEST_F(DialogFixture, SizeFollowsThePage)
{
    // GTK applies a new size when the X server confirms it: wait for it.
    auto settle = [&](const std::function<bool(wxSize)>& ok) {
        return vxtest::PumpUntil([&] { return ok(dialog->GetSize()); });
    };
    dialog->SetHtml("<html><body>One line.</body></html>");
    Pump();
    const wxSize small = dialog->GetSize();
    wxString longPage = "<html><body>";
    for (int i = 0; i < 16; ++i)
        longPage += wxString::Format("<p>Paragraph %d of a long page that needs room.</p>", i);
    longPage += "</body></html>";
    dialog->SetHtml(longPage);
    ASSERT_TRUE(settle([&](wxSize s) { return s.GetHeight() > small.GetHeight() + 300; }));
    // The whole page fits: the HTML window is as tall as the laid-out page.
    const int pageHeight = dialog->GetHtmlWindow()->GetInternalRepresentation()->GetHeight();
    EXPECT_TRUE(vxtest::PumpUntil([&] { return dialog->GetHtmlWindow()->GetSize().GetHeight() >= pageHeight; }));
    dialog->SetHtml("<html><body>One line.</body></html>");
    EXPECT_TRUE(settle([&](wxSize s) { return s == small; })) << dialog->GetSize().GetHeight();
}

TEST_F(DialogFixture, OnlyWebLinksReachTheBrowser)
{
    wxString browserLog = wxFileName::CreateTempFileName("vxbrowser");
    wxSetEnv("VX_BROWSER_LOG", browserLog);
    // BROWSER is tests/gui/record-browser, which appends each URL to the log.
    for (const char* href : {"ftp://files.example/x", "https://www.vx417wifi.example/a"}) {
        wxHtmlLinkEvent e(ID_HTMLWINDOW, wxHtmlLinkInfo(href, ""));
        dialog->OnHtmlLink(e);
    }
    ASSERT_TRUE(vxtest::PumpUntil([&] { return wxFileName::GetSize(browserLog) > 0; }));
    wxFFile log(browserLog);
    wxString text;
    log.ReadAll(&text);
    EXPECT_EQ("https://www.vx417wifi.example/a\n", text);
    wxRemoveFile(browserLog);
}

// The question is answered with Return as a user would answer it: the key goes
// to the dialog on the screen, and the button it activates reports. Cancel is
// also the button drawn as the default.
TEST(OkCancelDialogTest, ReturnAnswersCancel)
{
    OkCancelDialog* dialog = new OkCancelDialog(nullptr, wxID_ANY, "Question", "Register this interface now?");
    std::vector<int> clicks;
    dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicks.push_back(e.GetId()); });
    EXPECT_EQ("Register this interface now?", dialog->GetText()->GetLabel());
    EXPECT_GE(dialog->GetSize().GetWidth(), 300);
    dialog->Show();
    ASSERT_TRUE(vxtest::PumpUntil([&] { return gtk_widget_get_mapped(dialog->GetHandle()); }));
    Pump();
    EXPECT_TRUE(gtk_widget_has_default(dialog->GetCancelButton()->GetHandle()));
    EXPECT_FALSE(gtk_widget_has_default(dialog->GetOkButton()->GetHandle()));
    // Without a window manager the keyboard follows the pointer.
    wxUIActionSimulator sim;
    const wxRect r = dialog->GetScreenRect();
    sim.MouseMove(r.GetLeft() + 5, r.GetTop() + 5);
    Pump();
    sim.Char(WXK_RETURN);
    EXPECT_TRUE(vxtest::PumpUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(std::vector<int>{wxID_CANCEL}, clicks);
    dialog->Destroy();
    Pump();
}

// A service's error text is shown as sent, '&' included.
TEST(OkCancelDialogTest, TextIsShownLiterally)
{
    OkCancelDialog* dialog = new OkCancelDialog(nullptr, wxID_ANY, "Error", "Terms & conditions not accepted");
    EXPECT_EQ("Terms & conditions not accepted", dialog->GetText()->GetLabelText());
    dialog->Destroy();
    Pump();
}
