/*
 * setupUi builds the form in code: a zero-margin grid on the given widget holds the background
 * frame, and a zero-margin, zero-spacing vertical layout inside the background holds the plugin
 * frame. It then applies the texts and connects slots by name. retranslateUi dereferences MainBg,
 * so it is only valid after setupUi has created it.
 */
#pragma once
// The editor's main form: a background frame "MainBg" that fills the window
// and, inside it, the frame "PluginFrame" in which the product builds its
// pages. Object names are exact: prerendered pictures are found by them.

#include <QCoreApplication>
#include <QGridLayout>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include "zpRTAS/zpQtGUI/zpFrame.h"

class Ui_MainFrame {
public:
    QGridLayout* gridLayout = nullptr;
    zpFrame* MainBg = nullptr;
    QVBoxLayout* vboxLayout = nullptr;
    zpFrame* PluginFrame = nullptr;

    void setupUi(QWidget* MainFrame) {
        // A name the caller already gave the widget is kept; only an unnamed widget becomes
        // "MainFrame".
        if (MainFrame->objectName().isEmpty()) MainFrame->setObjectName(QString::fromUtf8("MainFrame"));
        MainFrame->resize(80, 46);
        gridLayout = new QGridLayout(MainFrame);
        gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
        // Zero margins here and in the inner layout let the background and the plugin frame reach
        // the widget's edges.
        gridLayout->setContentsMargins(0, 0, 0, 0);
        MainBg = new zpFrame(MainFrame);
        MainBg->setObjectName(QString::fromUtf8("MainBg"));
        vboxLayout = new QVBoxLayout(MainBg);
        vboxLayout->setSpacing(0);
        vboxLayout->setObjectName(QString::fromUtf8("vboxLayout"));
        vboxLayout->setContentsMargins(0, 0, 0, 0);
        PluginFrame = new zpFrame(MainBg);
        PluginFrame->setObjectName(QString::fromUtf8("PluginFrame"));

        vboxLayout->addWidget(PluginFrame);

        gridLayout->addWidget(MainBg, 0, 0, 1, 1);

        retranslateUi(MainFrame);

        // Connects slots named on_<object>_<signal> on the widget to the children named above, so
        // renaming a child silently drops such a connection.
        QMetaObject::connectSlotsByName(MainFrame);
    }

    void retranslateUi(QWidget* MainFrame) {
        MainFrame->setWindowTitle(QCoreApplication::translate("MainFrame", "Form", nullptr));
        MainBg->setProperty("renderData",
                            QVariant(QCoreApplication::translate(
                                "MainFrame",
                                "#OBJECT#RenderData:pixmapAnimation[QString]=png/visualized.png;pixmapAlignment["
                                "Alignment]=Center;bumpLeft[int]=0;bumpTop[int]=0;bumpRight[int]=0;bumpBottom[int]=0;"
                                "bumpClipMode[int]=3;",
                                nullptr)));
    }
};

namespace Ui {
class MainFrame : public Ui_MainFrame {};
} // namespace Ui
