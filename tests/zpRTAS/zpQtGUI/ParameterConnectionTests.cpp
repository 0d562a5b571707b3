// One widget bound to one parameter: what is linked, what a fresh binding
// shows, typed-in texts and the part switches.

#include <gtest/gtest.h>

#include "tests/zpRTAS/zpQtGUI/BindingTestRig.h"

namespace {

using namespace bindingtest;

zpDSP::zpParameter* attribute(rux::INode& node, const char* key) {
    return dynamic_cast<zpDSP::zpParameter*>(node.findAttribute(key));
}

TEST_F(BindingFixture, AFreshBindingShowsValueOffsetAndDefault) {
    synth->setParameter(0, 0.3f);
    FullWidget level, mode, mute;
    ParameterConnection c0(&level, attribute(*synth, "Level"));
    EXPECT_EQ(level.values.size(), 1u);
    EXPECT_NEAR(level.values[0], 0.3, 1e-6);
    EXPECT_EQ(level.offsets, std::vector<double>{0.125});
    EXPECT_NEAR(level.defaults.at(0), 0.5, 1e-6);

    synth->setParameter(1, 0.40f);
    ParameterConnection c1(&mode, attribute(*synth, "Mode"));
    ASSERT_EQ(mode.values.size(), 1u);
    EXPECT_NEAR(mode.values[0], 0.40, 1e-6) << "unquantised at construction";
    EXPECT_TRUE(mode.offsets.empty()) << "a stepped parameter gets no offset";
    EXPECT_NEAR(mode.defaults.at(0), 0.25, 1e-6);

    ParameterConnection c2(&mute, attribute(*synth, "mute"));
    EXPECT_EQ(c2.getIndex(), rux::fourCC("mute"));
    EXPECT_EQ(mute.defaults, std::vector<double>{0.0});
    ASSERT_NE(c2.getParameterInfo(), nullptr);
    EXPECT_STREQ(c2.getParameterInfo()->key, "Mute/Bypass");

    // Value texts fill the widget's template from the description.
    QString text = QStringLiteral("%n: %v");
    emit mute.getValueText(text, 0.0);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Mute/Bypass: "))) << text.toStdString();
    text = QStringLiteral("%N=%v");
    emit mode.getValueText(text, 1.0);
    EXPECT_EQ(text, QStringLiteral("Mode=High"));

    // Host automation states go to setAutomation(int).
    emit c0.setAutomationState(2);
    EXPECT_EQ(level.automation, std::vector<int>{2});
}

TEST_F(BindingFixture, LinksOnlyWhatTheWidgetHas) {
    SenderWidget sender;
    ParameterConnection c(&sender, attribute(*synth, "Level"));
    int seen = 0;
    QObject::connect(&c, &ParameterConnection::signalValueChange, [&] { ++seen; });
    emit sender.valueChanged(0.9);
    EXPECT_FLOAT_EQ(synth->getParameter(0), 0.9f) << "it can set the parameter";
    EXPECT_EQ(seen, 1);
    emit c.setValue(0.1);  // no setValue slot: nothing to call, nothing fails

    // A widget that has nothing at all.
    QObject plain;
    ParameterConnection none(&plain, attribute(*synth, "Level"));
    EXPECT_EQ(none.getWidget(), &plain);

    // Mute through a binding reaches the patch's part record.
    FullWidget muteWidget;
    ParameterConnection m(&muteWidget, attribute(*synth, "mute"));
    emit muteWidget.valueChanged(1.0);
    EXPECT_NEAR(patch->getPartParameter(0, rux::fourCC("mute")), 1.0, 1e-6);
}

TEST_F(BindingFixture, TypedInTextStartsFromThePatchValue) {
    FullWidget level, mode;
    ParameterConnection c0(&level, attribute(*synth, "Level"));
    ParameterConnection c1(&mode, attribute(*synth, "Mode"));
    // The module's own value differs from the patch's stored part value.
    synth->zpDSP::setParameter(0, 0.9f);
    ASSERT_NEAR(patch->getPartParameter(0, 0), 0.25, 1e-6);

    double value = -1.0;
    emit level.getValueFromText(QStringLiteral("no number"), value);
    EXPECT_NEAR(value, 0.25, 1e-6) << "an unreadable text answers the patch's value";
    emit mode.getValueFromText(QStringLiteral("High"), value);
    EXPECT_NEAR(value, 1.0, 1e-6);

    // Outside a patch the module's own value counts; the switches start at 0.
    TestSynth loose(nullptr, nullptr);
    loose.setParameter(0, 0.6f);
    FullWidget looseWidget, looseMute;
    ParameterConnection c2(&looseWidget, attribute(loose, "Level"));
    ParameterConnection c3(&looseMute, attribute(loose, "mute"));
    emit looseWidget.getValueFromText(QStringLiteral("??"), value);
    EXPECT_NEAR(value, 0.6, 1e-6);
    value = -1.0;
    emit looseMute.getValueFromText(QStringLiteral("??"), value);
    EXPECT_NEAR(value, 0.0, 1e-6);

    // Without a DSP, reading starts from 0; without a description, nothing changes.
    zpDSP::zpParameter orphan(nullptr, 0);
    FullWidget orphanWidget;
    ParameterConnection c4(&orphanWidget, &orphan);
    value = 0.5;
    emit orphanWidget.getValueFromText(QStringLiteral("x"), value);
    EXPECT_EQ(value, 0.5);
    EXPECT_TRUE(orphanWidget.values.empty());
    EXPECT_EQ(orphanWidget.defaults, std::vector<double>{0.0});
    QString text = QStringLiteral("%n %v");
    emit orphanWidget.getValueText(text, 0.5);
    EXPECT_EQ(text, QStringLiteral("-- -")) << "the placeholders of a missing parameter";
}

TEST_F(BindingFixture, AConnectionOutlivesItsDsp) {
    auto* loose = new TestSynth(nullptr, nullptr);
    FullWidget widget;
    ParameterConnection c(&widget, attribute(*loose, "Level"));
    loose->release();  // announces its end to the chain
    EXPECT_EQ(c.getDSP(), nullptr);
    int seen = 0;
    QObject::connect(&c, &ParameterConnection::signalValueChange, [&] { ++seen; });
    emit widget.valueChanged(0.3);
    EXPECT_EQ(seen, 1) << "no write, but the signal still goes";
}

TEST(ActionTest, BaseUntriggerAndAttributeCast) {
    CountingAction action;
    EXPECT_FALSE(action.Action::untrigger());
    bool answered = true;
    QMetaObject::invokeMethod(&action, "untrigger", Q_RETURN_ARG(bool, answered));
    EXPECT_TRUE(answered) << "the slot reaches the override";
    EXPECT_EQ(action.qt_metacast("rux::INode::IAttribute"), static_cast<rux::INode::IAttribute*>(&action));
    EXPECT_EQ(action.qt_metacast("Action"), static_cast<void*>(&action));
}

} // namespace
