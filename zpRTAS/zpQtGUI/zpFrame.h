#pragma once
// The base widget of the toolkit: a skinned look from eight layers and a
// cached image (ChildPainter), an integer position (the animation frame the
// layers show) with setValue mapping 0..1 onto it or onto a layer text, the
// dynamic property "target" through which the widget binds itself to the
// nearest dispatcher, and the signals a bound widget talks through.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "zpRTAS/zpQtGUI/ChildPainter.h"

class Dispatcher;

// How painting code asks the widget's parameter for a value text.
class ValueStringRequester {
public:
    virtual ~ValueStringRequester() = default;
    virtual QString requestValueText(QString format, double value) = 0;
};
Q_DECLARE_INTERFACE(ValueStringRequester, "ValueStringRequester")

class zpFrame : public QWidget, public ChildPainter, public ValueStringRequester {
    Q_OBJECT
    Q_INTERFACES(ChildPainter ValueStringRequester)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    explicit zpFrame(QWidget* parent = nullptr, const char* name = nullptr);
    ~zpFrame() override;

    int position() const { return position_; }
    int automation() const { return automationState(); }
    QString renderData() const { return layerText(1); }
    QString render2Data() const { return layerText(2); }
    QString render3Data() const { return layerText(3); }
    QString render4Data() const { return layerText(4); }
    QString render5Data() const { return layerText(5); }
    QString render6Data() const { return layerText(6); }
    QString render7Data() const { return layerText(7); }
    QString render8Data() const { return layerText(8); }

    // Emits getValueText and answers the text as the receivers left it.
    QString requestValueText(QString format, double value) override;

    void requestRepaint() override { ChildPainter::requestRepaint(); }
    void paintContent(QPainter* painter) override;
    bool paint(QPaintEvent* event) override;

    // From start upwards, the first object whose dynamic property
    // "dispatcher" holds a non-null pointer; null when none has it.
    static Dispatcher* findDispatcher(QObject* start);

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString& txt, double value);
    void contextMenuRequested(QPoint pos);
    void clicked();
    void enteredFrame();
    void leftFrame();
    void sendRenderDataString(QString s);

public slots:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    virtual void setPosition(int pos);
    virtual void setPositionWithoutValue(int pos);
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);
    virtual void setValue(double value);
    void setRenderDataString(QString s) { readLayer(1, s); }
    void setRender2DataString(QString s) { readLayer(2, s); }
    void setRender3DataString(QString s) { readLayer(3, s); }
    void setRender4DataString(QString s) { readLayer(4, s); }
    void setRender5DataString(QString s) { readLayer(5, s); }
    void setRender6DataString(QString s) { readLayer(6, s); }
    void setRender7DataString(QString s) { readLayer(7, s); }
    void setRender8DataString(QString s) { readLayer(8, s); }

protected:
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Closes an open edit first: the menu that the request opens takes the
    // press's release.
    void contextMenuEvent(QContextMenuEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // A window that stops being the active one closes an open edit.
    void changeEvent(QEvent* e) override;

    // Ends the edit a press opened (its endValueChange) when the release
    // will not reach the widget: a menu took it, the widget was hidden, it
    // lost the focus or its window stopped being active. Widgets that open
    // edits override it; an edit is closed exactly once.
    virtual void closeOpenEdit() {}

    // Draws the texts of the layers over the copied cache.
    void paintLayerTexts();

    int position_ = 0;

private:
    QString layerText(int n) const { return layer(n).toString(); }
    void readLayer(int n, const QString& s) { layer(n).fromString(s, true); }
};

// Draws the whole image scaled into target.
void drawImageStretched(QPainter* painter, const QRect& target, const QImage& image);
