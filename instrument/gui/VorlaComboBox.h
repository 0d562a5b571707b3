#pragma once
// The choice box of the instrument's pages: the shell combo box with a fixed
// font, its own dark popup look (set up on the first opening) and an optional
// picture mode in which the skin layers show the animation frame that the
// box's value picks. GUI thread only.

#include <QFont>
#include <QPalette>

#include "zpRTAS/zpQtGUI/widgets/CCorvexSuiteComboBox.h"

class VorlaComboBox : public CCorvexSuiteComboBox {
    Q_OBJECT
public:
    explicit VorlaComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    void paintContent(QPainter* painter) override;

    // The frame picture mode paints: layer 2's frame count (1 for a fake
    // picture) times the value, truncated. A value of 1 gives the count
    // itself, which the layers clamp to their last frame.
    int pictureFrame() const;

    // The look shared by every box, built on first use and kept until exit.
    static const QFont& boxFont();
    static const QPalette& popupPalette();
    static const QPalette& itemPalette();

    // Set once by the page that builds the box; no property or slot.
    bool pictureMode = false;
};
