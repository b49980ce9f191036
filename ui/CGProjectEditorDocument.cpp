/*
 * Takes the base document type and swaps its factory for this class; makeWindowControllers adds
 * one controller and does nothing when one exists already.
 */
#include "ui/CGProjectEditorDocument.h"

#include "ui/CGProjectWindowController.h"

platform::DocumentType CGProjectEditorDocument::documentType()
{
    platform::DocumentType type = KVRCGProjectDocument::documentType();
    type.makeDocument = [] { return std::make_shared<CGProjectEditorDocument>(); };
    return type;
}

void CGProjectEditorDocument::makeWindowControllers()
{
    if (!windowControllers().isEmpty())
        return;
    addWindowController(std::make_shared<CGProjectWindowController>());
}
