// A bar gauge: a green bar whose length shows a value, with optional markers
// for the good range. The PROGRESS tag of HTML pages shows one.
#pragma once

#include <wx/panel.h>

class CTPSWidget : public wxPanel {
public:
    CTPSWidget(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);

    void SetValue(int value);
    void SetGoodRange(int low, int high);
    void SetScale(float scale) { m_scale = scale; }
    void ShowRange(bool show) { m_showRange = show; }

    int GetValue() const { return m_value; }

    // Draws the gauge for a widget `width` pixels wide.
    void Render(wxDC& dc, int width) const;

    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);

private:
    int m_value;
    int m_goodLow;
    int m_goodHigh;
    float m_scale;
    bool m_showRange;

    wxDECLARE_EVENT_TABLE();
    wxDECLARE_ABSTRACT_CLASS(CTPSWidget);
};
