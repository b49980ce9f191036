// A graphics project package: the bytes as project.xml of a package folder,
// opened as the document framework opens it (schema check, item readers,
// conditions).

#include "fuzz/FuzzTargets.h"

#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGImageSequenceItem.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/XmlDocument.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace fuzz {

platform::Error projectPackage(const QByteArray &input)
{
    const QString package = scratchFolder() + QStringLiteral("/fuzz.cgproject");
    // The same folder serves each input, so what an earlier one left behind is removed first;
    // otherwise its files could still be found by this one.
    QDir(package).removeRecursively();
    // mkpath() also makes the package folder itself, which must be there before project.xml can be
    // opened for writing.
    QDir().mkpath(package + QStringLiteral("/Assets"));
    QFile file(package + QStringLiteral("/project.xml"));
    if (!file.open(QIODevice::WriteOnly))
        return platform::Error(QStringLiteral("fuzz"), 1, QStringLiteral("Cannot write the package."));
    file.write(input);
    // Closing flushes what QFile still buffers; the document reads the package by its path next.
    file.close();
    platform::Error error;
    {
        // The block drops this pointer to the document before settle() runs. The document is
        // closed whether or not the read worked, and the read's error is kept for the return.
        auto document = std::make_shared<KVRCGProjectDocument>();
        const QUrl url = QUrl::fromLocalFile(package);
        document->setFileURL(url);
        error = document->readFromURL(url, KVRCGProjectDocument::kDocumentType);
        document->close();
    }
    settle();
    return error;
}

QList<QByteArray> projectPackageSeeds()
{
    // A project written by the project itself, with one item of each kind,
    // and each kind's element alone in a project.
    const auto everyKind = [] {
        // Each call makes a new set of items, so that no item ends up both in the whole project
        // and in one of the single ones.
        const QRectF frame(0, 0, 10, 10);
        return QList<std::shared_ptr<KVRCGItem>>{
            KVRCGItem::createWithFrame<KVRCGImageItem>(frame),
            KVRCGItem::createWithFrame<KVRCGImageSequenceItem>(frame),
            KVRCGItem::createWithFrame<KVRShapeItem>(frame),
            KVRCGItem::createWithFrame<KVRCGMovieItem>(frame),
            KVRCGItem::createWithFrame<KVRCGLiveItem>(frame),
            KVRCGItem::createWithFrame<KVRCGTextItem>(frame),
            KVRCGItem::createWithFrame<KVRCGTickerItem>(frame),
            KVRCGItem::createWithFrame<KVRCGDynamicTickerItem>(frame),
            KVRCGItem::createWithFrame<KVRCGDigitalClockItem>(frame),
            KVRCGItem::createWithFrame<KVRAnalogClockItem>(frame),
        };
    };
    QList<QByteArray> seeds;
    auto whole = std::make_shared<KVRCGProjectDocument>();
    for (const auto &item : everyKind())
        whole->addItem(item);
    // A project that cannot be written is left out without an error. With ten kinds this gives up
    // to eleven seeds: the whole project and ten single ones.
    if (auto data = whole->dataOfType(KVRCGProjectDocument::kDocumentType))
        seeds << *data;
    for (const auto &item : everyKind()) {
        auto single = std::make_shared<KVRCGProjectDocument>();
        single->addItem(item);
        if (auto data = single->dataOfType(KVRCGProjectDocument::kDocumentType))
            seeds << *data;
    }
    return seeds;
}

} // namespace fuzz
