#pragma once
// Pages: the widgets the shell controller shows one at a time in the page
// area, made by name through the process-wide page factory.

#include <QDataStream>
#include <QImage>

#include "framework/ruxFactory.h"
#include "zpRTAS/zpQtGUI/zpFrame.h"

class CCorvexSuiteController;

namespace ruxPlugin {
class IDSPInterface;
}

class Page : public zpFrame {
public:
    using zpFrame::zpFrame;
    // What a page keeps across a switch; both default to nothing.
    virtual bool restoreState(QDataStream&) { return true; }
    virtual bool saveState(QDataStream&) { return true; }
};

// A page that covers the whole page area and shows what it covers: the
// sharp snapshot at once, the blurred copy when the worker delivers it.
class FullScreenPage : public Page {
    Q_OBJECT
public:
    using Page::Page;
public slots:
    virtual void setBackground(QImage px) = 0;
    virtual void setUnalteredBackground(QImage px) = 0;

protected:
    // Shows px in front of the pictures of layer n and asks for a repaint.
    void showOnLayer(int n, const QImage& px);
    // One step of the fade from the sharp snapshot (layer 1) to the blurred
    // copy behind it: layer 1's intensity (1 - value) x 255, truncated; a
    // repaint only when that changes.
    void fadeSharpLayer(qreal value);
};

class PageWithRootDSP : public Page {
public:
    using Page::Page;
    virtual void setRootDSP(ruxPlugin::IDSPInterface* root) = 0;
};

class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CCorvexSuiteController* controller) = 0;
};

using PageFactory = rux::CFactory1<Page, QWidget*>;
