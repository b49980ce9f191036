#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/Utilities/Gradient.h"
#include "KVRIOLib/Utilities/KVRTimeFormatter.h"

#include <QImage>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointF>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PlaylistItem;
class QAbstractItemView;

// The rows of the playlist table: one delegate shared by the table paints
// every row (there is no widget per row). A row shows its item's status
// background and outline, its texts coloured by state, its badge, its
// attribute icons, its times and thumbnail, at one of three levels of detail
// (0 compact, 1 normal, 2 large), and a busy indicator while the item has not
// been validated yet.
//
// What a row looks like is a function of (item, level, selected, window
// active) and of a few user defaults; the static functions below give those
// values so that painting and its tests read the same answers. The row's
// item comes from the model's PlaylistTableModel::PlaylistItemRole; selected
// and active come from the option's State_Selected and State_Active.
//
// The status colours and gradients are made once per process and shared;
// painting makes only their alpha copies. The badge images are loaded once.
//
// Threads: main thread only. Changes of items and defaults reach the rows as
// the model's dataChanged, on the main queue.
class PlaylistTableCellView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The user defaults a row depends on, kept up to date by the delegate.
    struct CellDefaults {
        int32_t defaultResizeMode = 0;
        bool fileNameColorDisplay = false;
        bool logoEngineEnabled = false; // "enableTorvexaPlayoutEngine"
    };

    // Where the parts of a row go at a level, relative to the row's
    // rectangle (y grows downwards). The title keeps its y at every level.
    struct Layout {
        QPointF title;
        QPointF badge;     // origin of the 44 x 44 badge view, image centred in it
        QPointF warning;   // 16 x 16
        std::optional<QPointF> thumbnail; // none at level 0 (not shown)
        QPointF thumbnailIndicator;       // the busy indicator, 16 x 16
        QPointF attributesStart;          // the first attribute icon's origin
        double finderLabelDescriptionY = 0;
        QPointF finderLabelImage;         // 11 x 11
        // The times, right-aligned in the last 90 points, 12 high.
        double startTimeY = 0;
        double durationY = 0;
        // The in- and out-point marks (9 x 9), left of the start time.
        QPointF inPoint;
        QPointF outPoint;
        // While the item is validated: the label, then its indicator
        // (10 x 10) at the right end, in the duration's place.
        QRectF validatingView;
    };

    // One attribute icon as drawn: its image's name and origin.
    struct AttributeIcon {
        QString imageName;
        QPointF origin;
        friend bool operator==(const AttributeIcon &, const AttributeIcon &) = default;
    };

    struct TextColors {
        QColor main;      // title, label description, start time, duration
        QColor secondary; // codec, subtitle, modification date
    };

    // Colours and gradients made outside their once-only tables, and alpha
    // copies made while painting; for the benchmark.
    struct DrawingCounters {
        int64_t colorsMade = 0;
        int64_t gradientsMade = 0;
        int64_t alphaCopies = 0;
    };

    static constexpr double kAttributeIconSize = 13;
    static constexpr double kAttributeIconSpacing = 16;
    static constexpr double kBadgeViewSize = 44;

    explicit PlaylistTableCellView(QObject *parent = nullptr);
    ~PlaylistTableCellView() override;

    // The level painted when no provider is set.
    int levelOfDetails() const;
    void setLevelOfDetails(int level);
    // The window's details level, read at each painting (the window's
    // document holds it).
    void setLevelOfDetailsProvider(std::function<int()> provider);

    CellDefaults cellDefaults() const { return m_defaults; }

    // --- Derived values -------------------------------------------------------

    static bool showSubTitle(int level) { return level > 0; }
    static bool showFinderLabelDescription(int level) { return level > 0; }
    static bool showThumbnailImageView(int level) { return level > 0; }
    static bool showLastModificationDate(int level) { return level > 1; }
    static bool showVideoCodecDescrition(int level) { return level > 1; }
    static bool showClosedCaption(const PlaylistItem &item, int level);
    // The frame-rate warning: reason 11, except at level 0 while playing.
    static bool shouldShowWarning(const PlaylistItem &item, int level);
    static QString warningMessage();
    // Null when the row has no badge.
    static QImage badgeImage(const PlaylistItem &item, int level);
    static QString bagdeImageToolTip(const PlaylistItem &item);
    // 0.5 for an already-played item that is not selected, else 1.
    static double cellAlphaValue(const PlaylistItem &item, bool selected);

    // The outline colour and the background gradient of a status, with their
    // alpha (the first matching rule decides: selected, invalid or offline,
    // playing, paused, anything else).
    static Color colorWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus, bool isKeyWindow,
                                         bool isSelected, bool alreadyPlayed);
    static Gradient gradientWithPlaybackStatus(int32_t playbackStatus, int32_t validationStatus, bool isKeyWindow,
                                               bool isSelected, bool alreadyPlayed);

    // labelColor: the file's label colour, when it has one.
    static TextColors textFieldColors(const PlaylistItem &item, bool selected, bool isKeyWindow,
                                      bool fileNameColorDisplay, const std::optional<QColor> &labelColor);

    static Layout layoutForLevel(int level, double cellWidth);
    // The icons drawn right to left from the level's start, 16 points apart.
    static QList<AttributeIcon> attributeIcons(const PlaylistItem &item, int level, double cellWidth,
                                               const CellDefaults &defaults);
    // What an attribute icon (by its image name) says of the item: "Playback
    // mode: Loop", "Resize mode: Letterbox", "Audio volume: -6.0 dB", ...
    static QString attributeToolTip(const PlaylistItem &item, const QString &imageName);
    // "In point: 00:00:02;00" (or "Out point: ..."): timecode at the clip's
    // own rate and drop frame.
    static QString pointToolTip(const PlaylistItem &item, bool outPoint);
    // The title's width once n attribute icons are drawn.
    static double titleWidth(int level, double cellWidth, int iconCount);

    // --- Images ---------------------------------------------------------------

    // The application's image of that name (the image cache), or this
    // library's own when the application answers none.
    static QImage imageNamed(const QString &name);
    static QImage playingImage();
    static QImage smallPlayingImage();
    static QImage pausedImage();
    static QImage smallPausedImage();
    static QImage holdLastFrameImage();
    static QImage smallHoldLastFrameImage();
    static QImage offlineImage();
    static QImage smallOfflineImage();
    static QImage bigLockedStatusImage();
    static QImage smallLockedStatusImage();
    static QImage audioVolumeGainImage();
    static QImage reverseFieldBadgeImage();
    static QImage inPointImage();
    static QImage outPointImage();

    // --- Drawing --------------------------------------------------------------

    // The status background in the row's rectangle: inset 2.5 x 1.5, radius 3,
    // the gradient at -90 degrees, the outline 1 wide.
    static void drawBackgroundInRect(QPainter &painter, const QRectF &rect, const PlaylistItem &item,
                                     bool isKeyWindow, bool selected);
    // Answers the number of icons drawn.
    int drawAttributes(QPainter &painter, const QRectF &rect, const PlaylistItem &item, int level) const;
    void drawFinderLabel(QPainter &painter, const QRectF &rect, const PlaylistItem &item, int level,
                         const QColor &textColor) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The badge's tool tip over the badge only; the warning message over a
    // shown warning; over an attribute icon or an in- or out-point mark,
    // what it stands for.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The tool tip shown at a point of the row (empty for none).
    QString toolTipAt(const QPointF &position, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    // --- Validating -----------------------------------------------------------

    // Whether the row shows as validating: its item is not validated yet.
    static bool isValidating(const PlaylistItem &item);
    // The text of the validating view.
    static QString validatingLabelText();
    // The validating view's indicator and label within a row.
    static QRectF validatingIndicatorRect(const Layout &layout);
    static QRectF validatingLabelRect(const Layout &layout);
    // The rows last painted as validating; the busy indicator's timer
    // repaints only these.
    QList<QPersistentModelIndex> validatingRows() const;
    bool isAnimatingValidation() const { return m_validationTimer.isActive(); }

    static DrawingCounters drawingCounters();
    static void resetDrawingCounters();

private:
    int currentLevel() const;
    void defaultsDidChange(const QString &key, const QVariant &value);
    void validationTimerFired();

    int m_levelOfDetails = 0;
    std::function<int()> m_levelProvider;
    CellDefaults m_defaults;
    QMetaObject::Connection m_defaultsConnection;
    KVRTimeFormatter m_startTimeFormatter;
    KVRTimeFormatter m_durationFormatter;

    // Painting is const to Qt; the validating rows and the view that painted
    // them are bookkeeping of the painting itself.
    mutable QList<QPersistentModelIndex> m_validatingRows;
    mutable QPointer<QAbstractItemView> m_view;
    mutable QTimer m_validationTimer;
    int m_busyPhase = 0;
};
