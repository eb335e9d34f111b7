/*
 * Turns two custom HTML tags into live widgets, a push button and a progress gauge, inside the
 * window that renders the page. The module gives both handlers to each parser; a handler reads the
 * tag's parameters, creates a child of the window and inserts it into the current container as a
 * cell. A button press is passed on as a link event, so the window can treat buttons and links
 * alike.
 */
#include "app/HtmlTags.h"


#include <wx/app.h>
#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/html/htmlcell.h>

#include "app/AccessibleText.h"
#include "app/CTPSWidget.h"

namespace {
// A missing or unreadable parameter gives the fallback. The %i format also accepts prefixes:
// "0x10" reads as 16 and "010" as 8.
int intParam(const wxHtmlTag& tag, const char* name, int fallback)
{
    int value = fallback;
    if (tag.HasParam(name) && tag.ScanParam(name, "%i", &value) != 1)
        value = fallback;
    return value;
}

wxWindow* renderingWindow(wxHtmlWinParser* parser)
{
    wxHtmlWindowInterface* face = parser ? parser->GetWindowInterface() : nullptr;
    return face ? face->GetHTMLWindow() : nullptr;
}
} // namespace

bool wxHTML_Handler_MyButton::HandleTag(const wxHtmlTag& tag)
{
    wxWindow* html = renderingWindow(m_WParser);
    if (html == nullptr)
        return false; // laid out without a window (printing): no widgets

    const int id = intParam(tag, "ID", -1);
    const int width = intParam(tag, "WIDTH", -1);
    const int height = intParam(tag, "HEIGHT", -1);
    const wxString url = tag.GetParam("URL");
    const wxString name = tag.GetParam("NAME");

    wxButton* button = new wxButton(html, id, name, wxPoint(0, 0), wxDefaultSize, 0, wxDefaultValidator, "button");
    button->SetForegroundColour(wxColour(0, 0, 0));
    // Without the parameter the value is -1 and the button keeps its natural size in that
    // direction.
    if (width >= 0)
        button->SetSize(width, button->GetSize().GetHeight());
    if (height >= 0)
        button->SetSize(button->GetSize().GetWidth(), height);
    // The button owns the client object and deletes it with itself.
    button->SetClientObject(new wxStringClientData(url));
    button->SetName("button");
    button->Bind(wxEVT_BUTTON, &wxHTML_Handler_MyButton::OnButtonEvent, this, id);
    m_WParser->GetContainer()->InsertCell(new wxHtmlWidgetCell(button));
    // False tells the parser that the tag's content has not been parsed, so it goes on into it.
    return false;
}

void wxHTML_Handler_MyButton::OnButtonEvent(wxCommandEvent& event)
{
    wxWindow* button = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (button == nullptr)
        return;
    wxString href;
    if (auto* data = dynamic_cast<wxStringClientData*>(button->GetClientObject()))
        href = data->GetData();
    if (href.empty())
        href = wxString::Format("mybutton://%d", event.GetId());

    wxWindow* html = button->GetParent();
    // Carries the HTML window's id, so that link handlers bound to that id match.
    wxHtmlLinkEvent link(html->GetId(), wxHtmlLinkInfo(href, wxEmptyString));
    link.SetEventObject(button);
    html->GetEventHandler()->ProcessEvent(link);
}

bool wxHTML_Handler_Progress::HandleTag(const wxHtmlTag& tag)
{
    wxWindow* html = renderingWindow(m_WParser);
    if (html == nullptr)
        return false;

    const int id = intParam(tag, "ID", -1);
    const int max = intParam(tag, "MAX", 10);
    const int pos = intParam(tag, "POS", 0);

    CTPSWidget* gauge = new CTPSWidget(html, id, wxDefaultPosition, wxSize(200, 30), wxSIMPLE_BORDER);
    gauge->SetScale(1.0f);
    gauge->ShowRange(false);
    gauge->SetGoodRange(0, max);
    gauge->SetValue(pos);
    // Read out as a progress bar with its position, as GTK's own bar with its
    // text shown is.
    SetAccessibleProgressBar(gauge);
    // With POS 3 and no MAX this reads "3 of 10".
    SetAccessibleName(gauge, wxString::Format("%d of %d", pos, max));
    m_WParser->GetContainer()->InsertCell(new wxHtmlWidgetCell(gauge));
    return false;
}

wxIMPLEMENT_DYNAMIC_CLASS(wxHTML_ModuleButtonTag, wxHtmlTagsModule);

void wxHTML_ModuleButtonTag::FillHandlersTable(wxHtmlWinParser* parser)
{
    // The parser takes ownership of the handlers and deletes them.
    parser->AddTagHandler(new wxHTML_Handler_MyButton);
    parser->AddTagHandler(new wxHTML_Handler_Progress);
}
