#pragma once

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "platform/DocumentType.h"

// A graphics project opened by the program: the project with its window.
// The document type is the project's own, made as this class.
//
// Threads: main thread only, like every document.
class CGProjectEditorDocument : public KVRCGProjectDocument
{
public:
    // KVRCGProjectDocument::documentType, making editor documents.
    static platform::DocumentType documentType();

    // One CGProjectWindowController.
    void makeWindowControllers() override;
};
