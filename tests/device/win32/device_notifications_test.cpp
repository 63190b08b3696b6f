// Registration rules of the MMDevice notifications (Wine cannot raise device changes, so
// only registration is exercised here).
#include "device/device_notifications.h"

#include <gtest/gtest.h>

namespace vellantro::device {
namespace {

class IgnoringSink : public DeviceEventSink {
  public:
    void onDeviceEvent(DeviceEventKind, std::u16string_view) override {}
};

TEST(DeviceNotificationsTest, RegistersOnceAndUnregisters) {
    IgnoringSink sink;
    DeviceNotifications notifications;
    EXPECT_FALSE(notifications.registerSink(nullptr));
    ASSERT_TRUE(notifications.registerSink(&sink));
    EXPECT_TRUE(notifications.registered());
    EXPECT_TRUE(notifications.registerSink(&sink)) << "already registered";
    notifications.unregister();
    EXPECT_FALSE(notifications.registered());
    notifications.unregister();
    EXPECT_TRUE(notifications.registerSink(&sink)) << "registers again after unregister";
}

}  // namespace
}  // namespace vellantro::device
