#pragma once

// A tools program started as the operator starts it, at a fixed time, and
// ended after each test with everything the process keeps put back: the
// user's settings, the run state and the quit-on-last-window choice.

#include <gtest/gtest.h>

#include "tests/doubles/ScopedProcessSettings.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tools/ToolsLaunch.h"
#include "tools/ToolsRunState.h"
#include "tools/VNTTApp.h"
#include "tools/VanteloTools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>

#include <memory>
#include <optional>

class ToolsLaunchFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings.emplace();
        firstLaunch = tools::ToolsRunState::firstLunch();
        quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
        platform::Clock::setFixed(kNow);
        controller = tools::ToolsLaunch::start(application());
    }

    void TearDown() override
    {
        controller.reset();
        tools::ToolsLaunch::finish();
        platform::Clock::setSource({});
        // A run's state is the process's: closing the editor (as a quit
        // does) marks its next showing as a second one, and the next test's
        // start-up would ask the reopen question with nobody to answer.
        tools::ToolsRunState::setFirstLunch(firstLaunch);
        QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
        // The user's settings are the process's: the next test finds them as
        // this one did (dates, folders, the last schedule's path).
        settings.reset();
    }

    static tools::VNTTApp &application() { return *static_cast<tools::VNTTApp *>(QCoreApplication::instance()); }
    static platform::Defaults &defaults() { return platform::Defaults::standard(); }

    const QDateTime kNow{QDate(2026, 3, 31), QTime(10, 0, 0)};
    std::optional<vantelo::test::ScopedProcessSettings> settings;
    bool firstLaunch = true;
    bool quitOnLastWindowClosed = true;
    std::unique_ptr<tools::VanteloTools> controller;
};
