#include <gtest/gtest.h>
TEST(EventBusTest, Placeholder) {}
