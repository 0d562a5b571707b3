#include "zpRTAS/zpQtGUI/zpApplication.h"

#include <atomic>

namespace {
std::atomic<zpApplication::HostMouseQuery> hostMouseQueryFunction{nullptr};
}

zpApplication::zpApplication(int& argc, char** argv) : QApplication(argc, argv) {}

zpApplication::~zpApplication() = default;

void zpApplication::setHostMouseQuery(HostMouseQuery query) { hostMouseQueryFunction.store(query); }

zpApplication::HostMouseQuery zpApplication::hostMouseQuery() { return hostMouseQueryFunction.load(); }
