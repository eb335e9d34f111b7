// Two tags that every HTML window of the program understands:
//
//   <MYBUTTON ID=n NAME=label [URL=target] [WIDTH=w] [HEIGHT=h]>
//       a push button in the page; a click is reported as a click on a link
//       to URL, or to "mybutton://n" when there is no URL
//   <PROGRESS ID=n MAX=m POS=p>
//       a 200 x 30 bar gauge filled POS/MAX
//
// The widgets live in widget cells of the page; the toolkit destroys them
// with the cells when the page is replaced.
//
// Integers are read with "%i" (decimal, 0x hexadecimal, 0 octal).
#pragma once

#include <wx/html/htmlwin.h>
#include <wx/html/m_templ.h>
#include <wx/html/winpars.h>

class wxHTML_Handler_MyButton : public wxHtmlWinTagHandler {
public:
    wxString GetSupportedTags() override { return "MYBUTTON"; }
    bool HandleTag(const wxHtmlTag& tag) override;
    void OnButtonEvent(wxCommandEvent& event);
};

class wxHTML_Handler_Progress : public wxHtmlWinTagHandler {
public:
    wxString GetSupportedTags() override { return "PROGRESS"; }
    bool HandleTag(const wxHtmlTag& tag) override;
};

// Adds both handlers to every HTML parser; registered with the toolkit's
// module system, so it is initialised with the other modules at start-up.
class wxHTML_ModuleButtonTag : public wxHtmlTagsModule {
public:
    void FillHandlersTable(wxHtmlWinParser* parser) override;

private:
    wxDECLARE_DYNAMIC_CLASS(wxHTML_ModuleButtonTag);
};
