// RecordsTest.cpp - the handle registries: one band per kind, closed handles
// gone for good, and closing a parent in any order leaves no child handle
// that could reach its record.
#include <gtest/gtest.h>

#include <memory>

#include "SkfRecords.h"

namespace {

using namespace skf;

struct Tree {
    HANDLE dev, app, container, key;
};

Tree MakeTree()
{
    auto dev = std::make_shared<SKFDev>();
    auto app = std::make_shared<SKFApp>();
    app->pDev = dev;
    auto container = std::make_shared<SKFContainer>();
    container->pDev = dev;
    container->pApp = app;
    auto key = std::make_shared<SKFKeyObject>(KeyObjectKind::Hash);
    key->pDev = dev;
    return {Devices().Add(dev), Applications().Add(app), Containers().Add(container), KeyObjects().Add(key)};
}

TEST(SkfRecords, AHandleIsFoundOnlyInItsOwnRegistry)
{
    const Tree t = MakeTree();
    for (HANDLE h : {t.dev, t.app, t.container, t.key}) ASSERT_NE(nullptr, h);
    EXPECT_TRUE(Devices().IsRegistered(t.dev));
    for (HANDLE h : {t.app, t.container, t.key}) EXPECT_FALSE(Devices().IsRegistered(h));
    for (HANDLE h : {t.dev, t.container, t.key}) EXPECT_FALSE(Applications().IsRegistered(h));
    for (HANDLE h : {t.dev, t.app, t.key}) EXPECT_FALSE(Containers().IsRegistered(h));
    for (HANDLE h : {t.dev, t.app, t.container}) EXPECT_FALSE(KeyObjects().IsRegistered(h));
    EXPECT_FALSE(Devices().IsRegistered(nullptr));
    EXPECT_FALSE(Devices().IsRegistered(reinterpret_cast<HANDLE>(~uintptr_t(0))));
}

TEST(SkfRecords, AClosedHandleNeverComesBack)
{
    const Tree t = MakeTree();
    std::shared_ptr<SKFApp> held = Applications().Get(t.app);
    ASSERT_NE(nullptr, Applications().Remove(t.app));
    EXPECT_EQ(nullptr, Applications().Get(t.app));
    EXPECT_NE(nullptr, held->pDev) << "a caller that found the record keeps it alive";
    for (int i = 0; i < 100; ++i) EXPECT_NE(t.app, Applications().Add(std::make_shared<SKFApp>()));
}

TEST(SkfRecords, ClosingAParentUnregistersItsChildrenInAnyOrder)
{
    // Device first: application, container and key record go with it.
    Tree t = MakeTree();
    std::shared_ptr<SKFDev> dev = Devices().Remove(t.dev);
    DropDependants(*dev);
    EXPECT_FALSE(Applications().IsRegistered(t.app));
    EXPECT_FALSE(Containers().IsRegistered(t.container));
    EXPECT_FALSE(KeyObjects().IsRegistered(t.key));

    // Application first: its container goes, the device and key record stay.
    t = MakeTree();
    std::shared_ptr<SKFApp> app = Applications().Remove(t.app);
    DropDependants(*app);
    EXPECT_FALSE(Containers().IsRegistered(t.container));
    EXPECT_TRUE(Devices().IsRegistered(t.dev));
    EXPECT_TRUE(KeyObjects().IsRegistered(t.key));

    // Children first, then the parents: nothing is left and nothing fails.
    t = MakeTree();
    EXPECT_NE(nullptr, KeyObjects().Remove(t.key));
    EXPECT_NE(nullptr, Containers().Remove(t.container));
    app = Applications().Remove(t.app);
    DropDependants(*app);
    dev = Devices().Remove(t.dev);
    DropDependants(*dev);
    EXPECT_EQ(nullptr, Devices().Get(t.dev));
}

}  // namespace
