/*
 * Shows the About panel with and without a licence notice and checks its height, texts and layout.
 * The panel takes its name, version and notice from a delegate it is given by pointer, so each
 * test fills in a Facts object first and keeps it alive longer than the panel. Both tests wait
 * until the panel is visible before they measure it, then save a picture to the artefacts.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "appbase/AboutPanelWindowController.h"

#include <QLabel>

namespace {

// Version and notice start out empty, which stands for an application that has neither.
struct Facts : AboutPanelDelegate {
    QString version;
    QString notice;
    QString applicationBundleName() const override { return QStringLiteral("VanteloVideo"); }
    QString applicationBundleVersionString() const override { return version; }
    QString applicationAdditionalLicenseInfo() const override { return notice; }
};

TEST(AboutPanel, WithTheLegalNotice)
{
    Facts facts;
    facts.version = QStringLiteral("3.2.0");
    // The notice breaks its line with a carriage return; the label must show a newline in its
    // place.
    facts.notice = QStringLiteral("This software uses librairies from the FFmpeg project\runder the LGPLv2.1");
    AboutPanelWindowController panel(&facts);
    panel.displayPanel();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(panel.height(), AboutPanelWindowController::kHeight);
    EXPECT_EQ(panel.aboutApplicationName()->text(), QStringLiteral("VanteloVideo"));
    EXPECT_EQ(panel.aboutVersionField()->text(), QStringLiteral("version 3.2.0"));
    EXPECT_TRUE(panel.additionalLicenseInfoField()->isVisible());
    EXPECT_EQ(panel.additionalLicenseInfoField()->text(),
              QStringLiteral("This software uses librairies from the FFmpeg project\nunder the LGPLv2.1"));
    EXPECT_NE(panel.designOrigin(panel.copyrightField()), QPoint(17, 6));
    panel.grab().save(vantelo::test::artefactPath(QStringLiteral("about-panel-with-notice.png")));
}

TEST(AboutPanel, WithoutNoticeIs32PointsLowerAndWithoutVersionReadsZero)
{
    Facts facts;
    AboutPanelWindowController panel(&facts);
    // Read before the panel is laid out for display: losing 32 points must not move the name away
    // from the top.
    const QPoint nameFromTop = panel.aboutApplicationName()->pos();
    panel.displayPanel();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(panel.height(), AboutPanelWindowController::kHeight - 32);
    EXPECT_EQ(panel.width(), AboutPanelWindowController::kWidth);
    EXPECT_FALSE(panel.additionalLicenseInfoField()->isVisible());
    EXPECT_TRUE(panel.additionalLicenseInfoField()->text().isEmpty());
    EXPECT_EQ(panel.designOrigin(panel.copyrightField()), QPoint(17, 6));
    EXPECT_EQ(panel.aboutApplicationName()->pos(), nameFromTop);
    EXPECT_EQ(panel.aboutVersionField()->text(), QStringLiteral("version 0.0.0"));
    // Showing it again keeps the same layout.
    panel.displayPanel();
    // A second display must not take off another 32 points.
    EXPECT_EQ(panel.height(), AboutPanelWindowController::kHeight - 32);
    panel.grab().save(vantelo::test::artefactPath(QStringLiteral("about-panel-without-notice.png")));
}

} // namespace
