#pragma once

#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

// A kind of texture, as a graphic item names the class of its textures:
// it makes new textures of that kind and tells whether a texture is of it.
// An empty one stands for no texture class (items that draw no texture).
//
// A value; any thread.
class KVRTextureClass
{
public:
    // No texture class.
    KVRTextureClass() = default;

    // The class Texture (default-constructible, derived from KVROpenGLTexture).
    template <class Texture>
    static KVRTextureClass of()
    {
        return KVRTextureClass(typeid(Texture), [] { return std::make_shared<Texture>(); });
    }

    explicit operator bool() const { return bool(m_make); }

    // A new texture of the class; null for no class.
    std::shared_ptr<KVROpenGLTexture> newTexture() const { return m_make ? m_make() : nullptr; }

    // Whether the texture's own class is this one (not a subclass of it).
    bool isClassOf(const KVROpenGLTexture *texture) const
    {
        return texture && m_make && std::type_index(typeid(*texture)) == m_type;
    }

    friend bool operator==(const KVRTextureClass &a, const KVRTextureClass &b)
    {
        return bool(a) == bool(b) && (!a || a.m_type == b.m_type);
    }

private:
    KVRTextureClass(const std::type_info &type, std::function<std::shared_ptr<KVROpenGLTexture>()> make)
        : m_type(type), m_make(std::move(make))
    {
    }

    std::type_index m_type = typeid(void);
    std::function<std::shared_ptr<KVROpenGLTexture>()> m_make;
};
