/*
 * A non-copyable polymorphic base for scene objects: rendering is allowed only after
 * setRenderable(true), because the flag canRenderPass returns starts false.
 */
#pragma once

namespace ZendralAlgorithm {

class ScenePreset;

// The polymorphic base of scene objects.
class Scene {
public:
    Scene();
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    virtual void release() {}
    virtual bool init(const ScenePreset& preset);
    virtual void setRenderable(bool renderable) { m_renderable = renderable; }
    virtual bool canRenderPass() { return m_renderable; }

protected:
    bool m_renderable = false;
};

}  // namespace ZendralAlgorithm
