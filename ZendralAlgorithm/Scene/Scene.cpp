/*
 * Logs the scene object's creation, destruction and init; init ignores its preset and always
 * returns true.
 */
#include "Scene/Scene.h"

#include "Utility/Log.h"

namespace ZendralAlgorithm {

Scene::Scene()
{
    ZLOG_INFO("Create Scene Object");
}

Scene::~Scene()
{
    ZLOG_INFO("Destroy Scene Object");
}

bool Scene::init(const ScenePreset&)
{
    ZLOG_INFO("Init Scene");
    ZLOG_INFO("Initialize Scene...");
    return true;
}

}  // namespace ZendralAlgorithm
