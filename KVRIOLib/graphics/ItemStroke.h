#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/graphics/KVRCoreGraphicsUtil.h"

#include <QString>

#include <cstdint>

// The stroke settings an inspector edits on any item that strokes an
// outline (shape items): colour, width, cap, join (the drawing model's
// numbers, see KVRCoreGraphicsUtil) and the dash pattern in its three
// forms: the switch, the text and the six values with their count.
//
// Threads: as the implementing item states (main thread for the setters).
class ItemStroke
{
public:
    virtual ~ItemStroke() = default;

    virtual Color strokeColor() const = 0;
    virtual void setStrokeColor(const Color &color) = 0;
    virtual double strokeWidth() const = 0;
    virtual void setStrokeWidth(double width) = 0;
    virtual int32_t lineCap() const = 0;
    virtual void setLineCap(int32_t cap) = 0;
    virtual int32_t lineJoin() const = 0;
    virtual void setLineJoin(int32_t join) = 0;
    virtual bool useStrokePattern() const = 0;
    virtual void setUseStrokePattern(bool use) = 0;
    virtual QString strokePatternString() const = 0;
    virtual void setStrokePatternString(const QString &text) = 0;

    virtual double linePatternDash1() const = 0;
    virtual double linePatternGap1() const = 0;
    virtual double linePatternDash2() const = 0;
    virtual double linePatternGap2() const = 0;
    virtual double linePatternDash3() const = 0;
    virtual double linePatternGap3() const = 0;
    virtual void setLinePatternDash1(double value) = 0;
    virtual void setLinePatternGap1(double value) = 0;
    virtual void setLinePatternDash2(double value) = 0;
    virtual void setLinePatternGap2(double value) = 0;
    virtual void setLinePatternDash3(double value) = 0;
    virtual void setLinePatternGap3(double value) = 0;
    virtual KVRCoreGraphicsUtil::Pattern linePattern() const = 0;
    virtual uint64_t dashCount() const = 0;
};
