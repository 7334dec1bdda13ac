#pragma once

#include <unknwn.h>

#include <atomic>

// IUnknown for a COM object of our own that implements `Interface` and the
// interfaces it derives from (`Bases`): made with one reference, deleted on
// the last release.
template <typename Interface, typename... Bases>
class ComObject : public Interface {
   public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) ||
            ((iid == __uuidof(Bases)) || ...)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

   protected:
    virtual ~ComObject() = default;

   private:
    std::atomic<ULONG> references_{1};
};
