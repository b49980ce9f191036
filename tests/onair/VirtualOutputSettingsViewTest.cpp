// The settings view of "Virtual Output 1", as the preferences' playback pane
// shows it: the video format, the container and the codecs are offered
// beside the sink and the pixel and audio formats; a choice makes the output
// dirty, and the settings it then gives back apply.

#include "TestSupport.h"

#include "KVRIOLib/playout/KVREngineBase.h"

#include <QComboBox>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

std::shared_ptr<KVRDeviceOutput> virtualOutput()
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() == QLatin1String("Virtual Output 1"))
            return output;
    }
    return nullptr;
}

void chooseData(QComboBox *box, const QString &data)
{
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    box->setCurrentIndex(index);
}

TEST(VirtualOutputSettingsView, TheVideoFormatContainerAndCodecsAreOfferedAndApply)
{
    const auto output = virtualOutput();
    ASSERT_NE(output, nullptr);
    // The output is the process's: the tests after this one (in the same
    // process) find it with the settings it had, not this test's codecs.
    struct Restore
    {
        std::shared_ptr<KVRDeviceOutput> output;
        QVariantMap settings;
        ~Restore() { output->setSettingsDictionary(settings); }
    } restore{output, output->settingsDictionary()};
    output->setSettingsDictionary({
        {QStringLiteral("sink"), QStringLiteral("file")},
        {QStringLiteral("url"), vantelo::test::privateRoot() + QStringLiteral("/out.mkv")},
        {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")},
        {QStringLiteral("container"), QString()},
        {QStringLiteral("videoCodec"), QString()},
        {QStringLiteral("audioCodec"), QString()},
    });
    QWidget *view = output->settingsView();
    ASSERT_NE(view, nullptr);
    auto *mode = view->findChild<QComboBox *>(QStringLiteral("displayModePopUp"));
    auto *container = view->findChild<QComboBox *>(QStringLiteral("containerPopUp"));
    auto *videoCodec = view->findChild<QComboBox *>(QStringLiteral("videoCodecPopUp"));
    auto *audioCodec = view->findChild<QComboBox *>(QStringLiteral("audioCodecPopUp"));
    ASSERT_TRUE(mode && container && videoCodec && audioCodec);

    // The view shows what the output runs with; every format it offers.
    EXPECT_EQ(mode->currentData().toString(), QStringLiteral("1080i 59.94"));
    EXPECT_EQ(mode->count(), output->availableDisplayModes().size());
    EXPECT_EQ(container->currentData().toString(), QString());
    EXPECT_FALSE(output->settingsDictionary().value(QStringLiteral("dirty")).toBool());

    chooseData(mode, QStringLiteral("PAL"));
    chooseData(container, QStringLiteral("matroska"));
    chooseData(videoCodec, QStringLiteral("ffv1"));
    chooseData(audioCodec, QStringLiteral("pcm_s24le"));
    const QVariantMap edited = output->settingsDictionary();
    EXPECT_TRUE(edited.value(QStringLiteral("dirty")).toBool());
    EXPECT_EQ(edited.value(QStringLiteral("displayModeName")).toString(), QStringLiteral("PAL"));
    EXPECT_EQ(edited.value(QStringLiteral("container")).toString(), QStringLiteral("matroska"));
    EXPECT_EQ(edited.value(QStringLiteral("videoCodec")).toString(), QStringLiteral("ffv1"));
    EXPECT_EQ(edited.value(QStringLiteral("audioCodec")).toString(), QStringLiteral("pcm_s24le"));
    // Until applied, the output runs with what it had.
    EXPECT_EQ(output->selectedDisplayMode()->name(), QStringLiteral("1080i 59.94"));

    // Applied as the preferences apply: the settings given back.
    output->setSettingsDictionary(edited);
    EXPECT_EQ(output->selectedDisplayMode()->name(), QStringLiteral("PAL"));
    EXPECT_FALSE(output->settingsDictionary().value(QStringLiteral("dirty")).toBool());
    EXPECT_TRUE(output->settingsDescription().contains(QStringLiteral("PAL")));

    // A value the list does not hold (set over the bus) is shown as it is,
    // and showing it changes nothing.
    QVariantMap fromTheBus = output->settingsDictionary();
    fromTheBus.insert(QStringLiteral("videoCodec"), QStringLiteral("prores_ks"));
    output->setSettingsDictionary(fromTheBus);
    output->revertDirtySettings();
    EXPECT_EQ(videoCodec->currentData().toString(), QStringLiteral("prores_ks"));
    EXPECT_FALSE(output->settingsDictionary().value(QStringLiteral("dirty")).toBool());
}

} // namespace
