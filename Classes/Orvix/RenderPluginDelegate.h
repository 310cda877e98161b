#pragma once
// Native render plug-ins: the messages the application controller sends its render delegate around the
// main display surface, and the two ready-made delegates. The base keeps the surface and listens to the
// application's lifecycle for what it answers; the array delegate hands every message on to a list.
#include <memory>
#include <vector>

#include "Classes/Orvix/ShellPaths.h"

struct OrvixDisplaySurfaceBase;
struct RenderingSurfaceParams;

enum class RenderPluginMessage
{
    MainDisplayInited,
    BeforeMainDisplaySurfaceRecreate,
    AfterMainDisplaySurfaceRecreate,
    FrameResolved,
};

// Every message is optional: a delegate receives one only when it answers it (and, for the lifecycle
// notifications, the LifeCycleListener questions).
class RenderPluginDelegate : public LifeCycleListener
{
public:
    ~RenderPluginDelegate() override;
    virtual bool Answers(RenderPluginMessage message) const { return message == RenderPluginMessage::MainDisplayInited; }
    // Keeps the surface and subscribes to the lifecycle notifications this delegate answers.
    virtual void MainDisplayInited(OrvixDisplaySurfaceBase* surface);
    virtual void OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) {}
    virtual void OnAfterMainDisplaySurfaceRecreate() {}
    virtual void OnFrameResolved() {}

    OrvixDisplaySurfaceBase* MainDisplaySurface() const { return m_MainDisplaySurface; }

private:
    OrvixDisplaySurfaceBase* m_MainDisplaySurface = nullptr;
    bool m_Listening = false;
};

class RenderPluginArrayDelegate : public RenderPluginDelegate
{
public:
    std::vector<std::shared_ptr<RenderPluginDelegate>> delegateArray;

    bool Answers(RenderPluginMessage) const override { return true; }
    void MainDisplayInited(OrvixDisplaySurfaceBase* surface) override;
    void OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override;
    void OnAfterMainDisplaySurfaceRecreate() override;
    void OnFrameResolved() override;

    bool AnswersDidBecomeActive() const override { return true; }
    bool AnswersWillResignActive() const override { return true; }
    bool AnswersDidEnterBackground() const override { return true; }
    bool AnswersWillEnterForeground() const override { return true; }
    bool AnswersWillTerminate() const override { return true; }
    void DidBecomeActive(const host::Notification& notification) override;
    void WillResignActive(const host::Notification& notification) override;
    void DidEnterBackground(const host::Notification& notification) override;
    void WillEnterForeground(const host::Notification& notification) override;
    void WillTerminate(const host::Notification& notification) override;
};
