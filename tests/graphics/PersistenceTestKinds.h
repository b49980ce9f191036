#pragma once

// Item kinds for the tests of the stored forms, registered under element
// names of their own in the process-wide registry (registerTestKinds):
// - "publishableTestItem": a kind that can be published and may show a
//   file (fileURL set by the test);
// - "failingTestItem": a kind that reports an error when its element holds
//   a "fail" child (with the child's text as the description).

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"

namespace vantelo::test {

class PublishableTestItem : public KVRCGItem
{
public:
    explicit PublishableTestItem(ConstructionKey key) : KVRCGItem(key) {}
    QString CGItemTypeKey() const override { return QStringLiteral("publishableTestItem"); }
    bool isPublishable() const override { return true; }
    QUrl fileURL() const override { return file; }

    QUrl file;

protected:
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<PublishableTestItem>(ConstructionKey{});
    }
};

class FailingTestItem : public KVRCGItem
{
public:
    static inline const QString kDomain = QStringLiteral("FailingTestItem");

    explicit FailingTestItem(ConstructionKey key) : KVRCGItem(key) {}
    QString CGItemTypeKey() const override { return QStringLiteral("failingTestItem"); }

protected:
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override
    {
        KVRCGItem::initWithXMLElement(element, project, outError);
        const std::optional<QString> failure = element.childText(QStringLiteral("fail"));
        if (!failure)
            return true;
        if (outError)
            *outError = platform::Error(kDomain, 7, *failure);
        return false;
    }
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<FailingTestItem>(ConstructionKey{});
    }
};

// Adds both kinds to the shared registry (once per process).
inline void registerTestKinds()
{
    static const bool registered = [] {
        KVRCGItemRegistry &registry = KVRCGItemRegistry::shared();
        return registry.registerKind<PublishableTestItem>(QStringLiteral("publishableTestItem"))
            && registry.registerKind<FailingTestItem>(QStringLiteral("failingTestItem"));
    }();
    EXPECT_TRUE(registered);
}

} // namespace vantelo::test
