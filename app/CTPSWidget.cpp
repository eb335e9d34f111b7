/*
 * Paints a horizontal gauge from a few stored numbers. Of the setters only SetValue asks for a
 * repaint; changes to the range, scale or markers show at the next one. OnPaint hands the current
 * width to Render, which works out every position anew.
 */
#include "app/CTPSWidget.h"

#include <wx/dcclient.h>
#include <wx/pen.h>
#include <wx/brush.h>

wxIMPLEMENT_ABSTRACT_CLASS(CTPSWidget, wxPanel);

wxBEGIN_EVENT_TABLE(CTPSWidget, wxPanel)
    EVT_SIZE(CTPSWidget::OnSize)
    EVT_PAINT(CTPSWidget::OnPaint)
wxEND_EVENT_TABLE()

CTPSWidget::CTPSWidget(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : m_value(0), m_goodLow(16), m_goodHigh(20), m_scale(2.0f), m_showRange(true)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, pos, size, style, "panel");
    CentreOnParent(wxBOTH);
}

void CTPSWidget::SetValue(int value)
{
    m_value = value;
    Refresh();
}

void CTPSWidget::SetGoodRange(int low, int high)
{
    m_goodLow = low;
    m_goodHigh = high;
}

void CTPSWidget::Render(wxDC& dc, int width) const
{
    // The full width stands for m_goodHigh times m_scale. With 20 and 2.0 that is 40, so at 200
    // pixels one unit takes 5: value 12 gives a bar of 60, and the range 16 to 20 gives markers at
    // 80 and 100 with the short tick at 90.
    const float full = static_cast<float>(m_goodHigh) * m_scale;
    // An empty range would divide by zero; it draws the minimum bar.
    const float scale = full > 0.0f ? static_cast<float>(width) / full : 0.0f;
    int length = static_cast<int>(static_cast<float>(m_value) * scale);
    // Zero and negative values still leave a visible stub.
    if (length < 5)
        length = 5;

    dc.SetPen(wxPen(wxColour(0, 255, 0), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(wxColour(0, 255, 0), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, length, 30);

    if (m_showRange) {
        dc.SetPen(wxPen(wxColour(90, 80, 60), 1, wxPENSTYLE_SOLID));
        const int x1 = static_cast<int>(static_cast<float>(m_goodLow) * scale);
        const int x2 = static_cast<int>(static_cast<float>(m_goodHigh) * scale);
        dc.DrawLine(x1, 0, x1, 30);
        dc.DrawLine(x2, 0, x2, 30);
        const int mid = x1 + (x2 - x1) / 2;
        dc.DrawLine(mid, 0, mid, 6);
    }
}

void CTPSWidget::OnSize(wxSizeEvent& event)
{
    Refresh();
    event.Skip();
}

void CTPSWidget::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Render(dc, GetSize().GetWidth());
}
