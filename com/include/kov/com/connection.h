// Connection points: the sinks of one outgoing interface in connection
// order, with event firing through their IDispatch, and the enumerators a
// container asks for.
#pragma once

#include <vector>

#include "kov/com/com.h"

namespace kov::com {

class ConnectionPoint final : public IConnectionPoint {
 public:
  // The point lives inside its container object, whose reference count it
  // shares.
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid) : container_(container), iid_(iid) {}
  virtual ~ConnectionPoint() = default;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  const IID& Iid() const { return iid_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // The sink must answer the point's interface.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  // Invokes the member on every sink connected when the call starts, in
  // connection order (a sink may connect or disconnect meanwhile). The
  // last sink's result value goes to *lastResult (VT_EMPTY without sinks);
  // the result is that call's HRESULT (S_OK without sinks).
  HRESULT InvokeAll(DISPID id, WORD flags, LCID lcid, DISPPARAMS* params, VARIANT* lastResult);

  // Where a delivery to the sinks in connection order stops.
  enum class Until {
    kFirstSuccess,  // the first sink whose invocation succeeds answers
    kFirstFailure,  // a sink whose invocation fails ends the delivery
  };
  // Invokes the member on the sinks connected when the call starts, in
  // connection order, each with its own copy of the arguments, until the
  // rule says stop. *result gets the answering sink's result value
  // (kFirstSuccess; VT_EMPTY when no sink succeeded). The result is the
  // HRESULT of the last invocation (S_OK without sinks; kFirstSuccess with
  // sinks but none succeeding: the last failure).
  HRESULT InvokeEach(DISPID id, WORD flags, LCID lcid, const DISPPARAMS& params, Until until, VARIANT* result);
  // The sinks as IUnknown, in connection order.
  std::vector<ComPtr<IUnknown>> Sinks() const;

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;  // as the point's interface
  };
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<Connection> connections_;
  DWORD nextCookie_ = 1;
};

// IEnumConnectionPoints over a fixed list of points.
HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out);

}  // namespace kov::com
