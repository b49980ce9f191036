/*
 * Builds the preferences window and writes each edit to the settings at once, with no OK or Cancel
 * step. The first showWindow() makes the window and fills its widgets from the settings. After
 * that data flows the other way: the check box, steppers, text fields and folder panel each lead
 * to a slot that stores what is shown. The slots read the widget pointers, so they may run only
 * once the window exists.
 */
#include "tools/PreferencesController.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "tools/LogEventAnalyzer.h"
#include "tools/ToolsDefaults.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

namespace tools {

namespace {

// A stepper: a spin box showing only its arrows, beside the field it sets.
class StepperBox : public QSpinBox
{
public:
    explicit StepperBox(QWidget *parent) : QSpinBox(parent)
    {
        lineEdit()->hide();
        // Inside the constructor, sizeHint() resolves to this class's version, so the fixed size
        // is that of the arrows alone.
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        // The style places the arrows inside the full spin box, so it gets that rectangle. The
        // base class's hint is named explicitly; a plain sizeHint() here would call itself without
        // end.
        option.rect = QRect(QPoint(), QSpinBox::sizeHint());
        const QRect arrows = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
        const int frame = style()->pixelMetric(QStyle::PM_SpinBoxFrameWidth, &option, this);
        // Arrow width plus the frame on both sides: widths of 16 and 2 give 16 + 2 * 2 = 20.
        return QSize(arrows.width() + 2 * frame, QSpinBox::sizeHint().height());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Indexed by Interval, so the order must match that enum.
const char *const kIntervalLabels[] = {"Months:", "Days:", "Hours:", "Minutes:", "Seconds:"};

} // namespace

PreferencesController::PreferencesController(platform::Defaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults)
{
}

// Defined here, where QDialog is complete: the header only forward-declares it, and the unique_ptr
// needs the full type to delete it.
PreferencesController::~PreferencesController() = default;

QString PreferencesController::intervalKey(Interval interval)
{
    switch (interval) {
    case Month: return ToolsDefaults::kMonthTimeIntervalKey;
    case Day: return ToolsDefaults::kDayTimeIntervalKey;
    case Hour: return ToolsDefaults::kHourTimeIntervalKey;
    case Minute: return ToolsDefaults::kMinutesTimeIntervalKey;
    // Second shares the return after the switch with IntervalCount, which is a count and not a
    // real interval.
    case Second:
    case IntervalCount: break;
    }
    return ToolsDefaults::kSecondesTimeIntervalKey;
}

int PreferencesController::stepperMaximum(Interval interval)
{
    switch (interval) {
    case Month: return 12;
    case Day: return 31;
    default: return 60;
    }
}

void PreferencesController::showWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_window)
        windowDidLoad();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PreferencesController::windowDidLoad()
{
    m_window = std::make_unique<QDialog>();
    m_window->setObjectName(QStringLiteral("PreferencesPanel"));
    m_window->setWindowTitle(QStringLiteral("Preferences"));
    auto *layout = new QVBoxLayout(m_window.get());

    m_reopenLastScheduleCheckBox =
        new QCheckBox(QStringLiteral("Show the schedule editor again without asking to reopen the last schedule"),
                      m_window.get());
    m_reopenLastScheduleCheckBox->setObjectName(QStringLiteral("reopenLastScheduleCheckBox"));
    m_reopenLastScheduleCheckBox->setChecked(m_defaults.boolForKey(ToolsDefaults::kReopenLatestScheduleKey));
    // clicked comes from the user's action and not from setChecked(), so loading the state stores
    // nothing.
    connect(m_reopenLastScheduleCheckBox, &QCheckBox::clicked, this,
            &PreferencesController::reopenLatestScheduleChanged);
    layout->addWidget(m_reopenLastScheduleCheckBox);

    auto *lookBack = new QGroupBox(QStringLiteral("Log analyzer: the time frame starts this long before now"),
                                   m_window.get());
    auto *grid = new QGridLayout(lookBack);
    static const char *const names[] = {"Month", "Day", "Hour", "Minute", "Second"};
    for (int index = 0; index < IntervalCount; ++index) {
        const auto interval = Interval(index);
        auto *field = new QLineEdit(lookBack);
        field->setMaximumWidth(80);
        field->setObjectName(QStringLiteral("increment%1Value").arg(QLatin1String(names[index])));
        auto *stepper = new StepperBox(lookBack);
        stepper->setObjectName(QStringLiteral("increment%1Stepper").arg(QLatin1String(names[index])));
        // The range comes first, since setValue() clamps to it. The field is filled from the
        // unclamped value: a stored 45 days shows 45 in the field and 31 on the stepper.
        stepper->setRange(0, stepperMaximum(interval));
        const int value = int(LogEventAnalyzer::integerValue(m_defaults.stringForKey(intervalKey(interval))));
        stepper->setValue(value);
        field->setText(QString::number(value));
        // Connected after the initial setValue(), so filling the window does not write to the
        // settings.
        connect(stepper, &QSpinBox::valueChanged, this, [this, interval] { incrementStepperPushed(interval); });
        // Typed text keeps the stepper beside it on the same value.
        connect(field, &QLineEdit::textEdited, this, [this, interval, stepper](const QString &text) {
            // Without the blocker setValue() would emit valueChanged, and incrementStepperPushed()
            // would replace the text being typed: 45 in the days field would turn into 31.
            const QSignalBlocker blocker(stepper);
            stepper->setValue(int(LogEventAnalyzer::integerValue(text)));
            controlTextDidChange();
        });
        m_incrementValues[index] = field;
        m_incrementSteppers[index] = stepper;
        grid->addWidget(new QLabel(QLatin1String(kIntervalLabels[index]), lookBack), index, 0);
        grid->addWidget(field, index, 1);
        grid->addWidget(stepper, index, 2);
    }
    grid->setColumnStretch(3, 1);
    layout->addWidget(lookBack);

    auto *folder = new QGroupBox(QStringLiteral("Open and save panels start in:"), m_window.get());
    auto *row = new QHBoxLayout(folder);
    m_relativeClipPathTextField = new QLineEdit(folder);
    m_relativeClipPathTextField->setObjectName(QStringLiteral("relativeClipPathTextField"));
    m_relativeClipPathTextField->setMinimumWidth(280);
    m_relativeClipPathTextField->setText(m_defaults.stringForKey(ToolsDefaults::kPathPrefixKey));
    connect(m_relativeClipPathTextField, &QLineEdit::textEdited, this, &PreferencesController::controlTextDidChange);
    m_selectFileAccessPathButton = new QPushButton(QStringLiteral("Choose…"), folder);
    m_selectFileAccessPathButton->setObjectName(QStringLiteral("selectFileAccessPathButton"));
    // Buttons in a dialog are auto-default, so Return in a text field could otherwise press this
    // one and open the panel.
    m_selectFileAccessPathButton->setAutoDefault(false);
    connect(m_selectFileAccessPathButton, &QPushButton::clicked, this,
            &PreferencesController::selectFileAccessPathButtonPushed);
    row->addWidget(m_relativeClipPathTextField, 1);
    row->addWidget(m_selectFileAccessPathButton);
    layout->addWidget(folder);
    layout->addStretch();
}

void PreferencesController::reopenLatestScheduleChanged()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_defaults.setValue(ToolsDefaults::kReopenLatestScheduleKey, m_reopenLastScheduleCheckBox->isChecked());
}

void PreferencesController::incrementStepperPushed(Interval interval)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QLineEdit *field = m_incrementValues[interval];
    // setText() does not emit textEdited, so this does not come back through the field's own
    // handler.
    field->setText(QString::number(m_incrementSteppers[interval]->value()));
    m_defaults.setValue(intervalKey(interval), field->text());
}

void PreferencesController::controlTextDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_defaults.setValue(ToolsDefaults::kPathPrefixKey, m_relativeClipPathTextField->text());
    // The texts are stored as typed, without clamping to the stepper's range.
    for (int index = 0; index < IntervalCount; ++index)
        m_defaults.setValue(intervalKey(Interval(index)), m_incrementValues[index]->text());
}

void PreferencesController::selectFileAccessPathButtonPushed()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    auto *panel = new QFileDialog(m_window.get(), QStringLiteral("Choose a Folder"),
                                  m_relativeClipPathTextField->text());
    panel->setObjectName(QStringLiteral("fileAccessPathPanel"));
    // A new panel is made on each press and open() returns at once, so the panel must delete
    // itself on closing.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // Not read-only: the panel offers its new-folder button.
    panel->setOption(QFileDialog::ReadOnly, false);
    // fileSelected is emitted only when a choice is accepted; cancelling leaves the field and the
    // setting alone.
    connect(panel, &QFileDialog::fileSelected, this, &PreferencesController::openPanelDidEnd);
    panel->open();
}

void PreferencesController::openPanelDidEnd(const QString &folder)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_relativeClipPathTextField->setText(folder);
    // Stored here because setText() does not emit textEdited, so controlTextDidChange() is not
    // called.
    m_defaults.setValue(ToolsDefaults::kPathPrefixKey, folder);
}

} // namespace tools
