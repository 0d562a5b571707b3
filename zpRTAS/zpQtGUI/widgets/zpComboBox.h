#pragma once
// The toolkit's skinned drop-down list for a parameter whose values are a
// short list of choices. The face comes from the skin layers (cached by the
// child painter), the current item's text is drawn over it, and the popup is
// Qt's own list view, tuned when it opens. Bound through "target" to a DSP
// parameter, the box fills its items from the parameter's value type (one
// per step), shows the parameter's value and turns the user's choices into
// normalised values (valueChanged); setValue never emits. GUI thread only.

#include <QComboBox>
#include <QFont>
#include <QPoint>
#include <QString>

#include "framework/VyObserverChain.h"
#include "zpRTAS/zpQtGUI/ChildPainter.h"

class zpParameterType;
struct ParameterInfo;

class zpComboBox : public QComboBox, public ChildPainter {
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(int focusLayer READ focusLayer WRITE setFocusLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(QString renderListBoxData READ emptyText WRITE setRenderListBoxDataString)
    Q_PROPERTY(QString renderItemData READ emptyText WRITE setRenderItemDataString)
    Q_PROPERTY(QString renderSelectedItemData READ emptyText WRITE setRenderSelectedItemDataString)
    Q_PROPERTY(QFont listBoxFont READ listBoxFont WRITE setListBoxFont)
public:
    explicit zpComboBox(QWidget* parent = nullptr);
    ~zpComboBox() override;

    virtual void setEditable(bool editable);
    void requestRepaint() override { ChildPainter::requestRepaint(); }

    int automation() const { return automationState(); }
    int focusLayer() const { return focusLayer_; }
    QString renderData() const { return layer(1).toString(); }
    QString render2Data() const { return layer(2).toString(); }
    QString render3Data() const { return layer(3).toString(); }
    QString render4Data() const { return layer(4).toString(); }
    QString render5Data() const { return layer(5).toString(); }
    QString render6Data() const { return layer(6).toString(); }
    QString render7Data() const { return layer(7).toString(); }
    QString render8Data() const { return layer(8).toString(); }
    QString emptyText() const { return QString(); }
    // The popup list's font; a stored font replaces the previous one and is
    // handed to the popup list once, when it next opens.
    QFont listBoxFont() const;
    void setListBoxFont(const QFont& font);
    bool hasPendingListBoxFont() const { return listBoxFont_ != nullptr; }

    int parameterId() const { return parameterId_; }
    double value() const { return value_; }

    // Painter part.
    void paintContent(QPainter* painter) override;
    bool contentStyleChanged() override;
    bool paint(QPaintEvent* event) override;

    void showPopup() override;
    void hidePopup() override;
    QSize minimumSizeHint() const override { return QSize(1, 1); }

signals:
    void contextMenuRequested(QPoint pos);
    void clicked();
    void valueChanged(double value);
    void returnPressed();

public slots:
    void setRenderDataString(QString s) { layer(1).fromString(s, true); }
    void setRenderListBoxDataString(QString) {}
    void setRenderItemDataString(QString) {}
    void setRenderSelectedItemDataString(QString) {}
    void setRender2DataString(QString s) { layer(2).fromString(s, true); }
    void setRender3DataString(QString s) { layer(3).fromString(s, true); }
    void setRender4DataString(QString s) { layer(4).fromString(s, true); }
    void setRender5DataString(QString s) { layer(5).fromString(s, true); }
    void setRender6DataString(QString s) { layer(6).fromString(s, true); }
    void setRender7DataString(QString s) { layer(7).fromString(s, true); }
    void setRender8DataString(QString s) { layer(8).fromString(s, true); }
    void setFocusLayer(int layerNumber);
    void setAutomationLayer(int layerNumber);
    void setAutomation(int state);
    void newItemActivated(int item);
    void setValue(double value);
    void LineEditReturnPressed();

protected:
    // For subclasses that paint their own content: the face layer, the layers
    // the face hides, and the bookkeeping that ends a content paint.
    int contentFaceLayer() const { return faceLayer(); }
    int contentHideMask() const { return focusLayer_ >= 1 && focusLayer_ <= kLayerCount ? 1 << (focusLayer_ - 1) : 0; }
    void finishContentPaint() {
        notPainted_ = false;
        lastText_ = currentText();
    }
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // The layer drawn as the face: the focus layer while the box has the
    // keyboard focus, else layer 1.
    int faceLayer() const;
    // The bound parameter's description (the 'mute' and 'solo' records for
    // those ids); null when nothing is bound.
    const ParameterInfo* description();
    void rebuildItems(const zpParameterType* type);
    void bindTarget();

    bool notPainted_ = true;
    QString lastText_;
    int focusLayer_ = 0;
    QFont* listBoxFont_ = nullptr;
    zpDSPProxy proxy_;
    int parameterId_ = -1;
    double value_ = 0.0;
    const zpParameterType* valueType_ = nullptr;
    int valueTypeRevision_ = 0;
};
