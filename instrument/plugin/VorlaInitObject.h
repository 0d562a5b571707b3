#pragma once
// The product's process-wide init object: makes the product's module types
// known to the engine, chooses the GUI platform, creates the application
// object the GUI lives in and points the engine's file hook at Qt's files,
// so that content names starting with ":/" open compiled-in resources.
// Registered in the class registry as "RUXInitObject".

#include "shell/CCorvexSuiteInitObject.h"

class zpApplication;

class VorlaInitObject : public CCorvexSuiteInitObject {
public:
    VorlaInitObject();
    // Deletes the application object it made.
    ~VorlaInitObject() override;

    // The value QT_QPA_PLATFORM should get, or null to leave it as it is: a
    // value already set (by the host or the user) is kept; otherwise "xcb"
    // when a display is there and "offscreen" without one.
    static const char* choosePlatform();

private:
    zpApplication* application_ = nullptr;
};
