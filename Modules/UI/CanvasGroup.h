#pragma once
// Fades a UI subtree: every renderer multiplies the alphas of the groups between itself and its canvas
// into its entries, every canvas those above it into its batch tint. The two interaction switches are
// for the managed event system only.
#include "Runtime/Objects/GameObjects/Behaviour.h"

class Transform;

class CanvasGroup : public Behaviour
{
    ORVIX_DECLARE_OBJECT(CanvasGroup, Behaviour)
    ~CanvasGroup() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void AddToManager() override { NotifyGroupChanged(); }
    void RemoveFromManager() override { NotifyGroupChanged(); }
    static void InitializeClass();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.SetVersion(1);
        transfer.Transfer(m_Alpha, "m_Alpha");
        transfer.Transfer(m_Interactable, "m_Interactable");
        transfer.Transfer(m_BlocksRaycasts, "m_BlocksRaycasts");
        transfer.Transfer(m_IgnoreParentGroups, "m_IgnoreParentGroups");
        transfer.Align();
    }

    float GetAlpha() const { return m_Alpha; }
    bool GetInteractable() const { return m_Interactable; }
    bool GetBlocksRaycasts() const { return m_BlocksRaycasts; }
    bool GetIgnoreParentGroups() const { return m_IgnoreParentGroups; }
    void SetAlpha(float alpha);
    // Tells the RectTransform subtree ("OnCanvasGroupChanged") when the game object is active.
    void NotifyGroupChanged();

    // The product of the enabled groups' alphas from `start` up to (not including) `stop`, times
    // `startValue`; a group that ignores its parents ends the walk (and drops the start value).
    static float GetGroupAlphaBetween(const Transform* start, const Transform* stop, float startValue);

private:
    float m_Alpha = 1.0f;
    bool m_Interactable = true;
    bool m_BlocksRaycasts = true;
    bool m_IgnoreParentGroups = false;
};
