/*
 * Implements connection points: each ConnectionPoint keeps a list of cookie and sink pairs for one
 * outgoing interface. Advise appends to the list and Unadvise removes from it. InvokeAll and
 * InvokeEach call every sink through IDispatch, working over a snapshot from Sinks(), so a sink
 * may advise or unadvise while it is being called. One enumerator template serves both
 * IEnumConnections and IEnumConnectionPoints, each over a snapshot whose items it holds references
 * to for its own lifetime.
 */
#include "kov/com/connection.h"

#include <algorithm>
#include <new>

namespace kov::com {
namespace {

// An enumerator over a snapshot of items (IEnumConnections,
// IEnumConnectionPoints). Traits: Copy(out, item) hands out one reference,
// Free(item) drops the snapshot's.
template <class IEnum, class Item, class Traits>
class Enumerator final : public IEnum {
 public:
  // The items vector is taken by value, so later changes to the connection list never show in an
  // enumeration. Each item gets one reference here, which the destructor drops.
  Enumerator(const IID& iid, std::vector<Item> items, size_t position = 0)
      : iid_(iid), items_(std::move(items)), position_(position) {
    for (Item& item : items_) Traits::Hold(item);
  }
  virtual ~Enumerator() {
    for (Item& item : items_) Traits::Free(item);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, iid_)) {
      *out = static_cast<IEnum*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = ::InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    // A single item may be asked for without a fetched count, as IEnumXXX allows; more than one
    // needs it.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      out[n] = items_[position_++];
      // The caller owns each item handed out and must release it, independently of the
      // enumerator's own reference.
      Traits::Hold(out[n]);
      ++n;
    }
    if (fetched) *fetched = n;
    // Running out before count items gives S_FALSE, with fetched holding how many were written.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // position_ never passes items_.size(), so left cannot wrap. For example, with 3 items at
    // position 1, Skip(5) moves to the end and returns S_FALSE.
    const size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) Enumerator(iid_, items_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IID iid_;
  std::vector<Item> items_;
  size_t position_;
  // Starts at one, for the reference handed to the creator.
  LONG refs_ = 1;
};

// CONNECTDATA's pUnk is the reference that is held and freed; the cookie is plain data.
struct ConnectDataTraits {
  static void Hold(CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void Free(CONNECTDATA& item) { item.pUnk->Release(); }
};

struct PointTraits {
  static void Hold(IConnectionPoint*& item) { item->AddRef(); }
  static void Free(IConnectionPoint*& item) { item->Release(); }
};

}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

// cookie is zeroed before any other check, so it is zero on every failure.
HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  ComPtr<IUnknown> typed;
  // The sink must answer the point's own interface; that typed pointer is what gets stored and
  // later called.
  if (FAILED(sink->QueryInterface(iid_, typed.PutVoid())) || !typed) return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  connections_.push_back({*cookie, std::move(typed)});
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
  ComPtr<IUnknown> sink = std::move(it->sink);  // released after the list is consistent
  connections_.erase(it);
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  std::vector<CONNECTDATA> items;
  // The raw pointers are only borrowed here; the enumerator's constructor takes its own references
  // before this function returns.
  for (const Connection& c : connections_) items.push_back({c.sink.Get(), c.cookie});
  *out = new (std::nothrow) Enumerator<IEnumConnections, CONNECTDATA, ConnectDataTraits>(IID_IEnumConnections, items);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Returns owning copies, so a sink stays alive through a callback even if it unadvises inside it.
std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::vector<ComPtr<IUnknown>> sinks;
  for (const Connection& c : connections_) sinks.push_back(c.sink);
  return sinks;
}

// Calls the member on every sink that answers IDispatch, with the same parameters each time. The
// return value is that of the last sink called, or S_OK if none was called. lastResult receives
// only the last sink's result.
HRESULT ConnectionPoint::InvokeAll(DISPID id, WORD flags, LCID lcid, DISPPARAMS* params, VARIANT* lastResult) {
  if (lastResult) ::VariantClear(lastResult);
  HRESULT last = S_OK;
  for (const ComPtr<IUnknown>& sink : Sinks()) {
    ComPtr<IDispatch> dispatch;
    // A sink without IDispatch is skipped silently.
    if (FAILED(sink.As(IID_IDispatch, &dispatch)) || !dispatch) continue;
    // The callee may leave parts of the value alone: it starts zeroed.
    VARIANT result;
    ::ZeroMemory(&result, sizeof result);
    last = dispatch->Invoke(id, IID_NULL, lcid, flags, params, &result, nullptr, nullptr);
    if (lastResult) {
      ::VariantClear(lastResult);
      *lastResult = result;
    } else {
      ::VariantClear(&result);
    }
  }
  return last;
}

// Calls the sinks in order, each with its own copy of the arguments. kFirstSuccess stops at the
// first success and hands that answer over. kFirstFailure stops at the first failure. Any other
// mode calls all sinks and returns the last result.
HRESULT ConnectionPoint::InvokeEach(DISPID id, WORD flags, LCID lcid, const DISPPARAMS& params, Until until,
                                    VARIANT* result) {
  if (result) ::VariantClear(result);
  HRESULT last = S_OK;
  for (const ComPtr<IUnknown>& sink : Sinks()) {
    ComPtr<IDispatch> dispatch;
    if (FAILED(sink.As(IID_IDispatch, &dispatch)) || !dispatch) continue;
    // Variant must have VARIANT's layout, because copies.data() is passed as the VARIANT array.
    static_assert(sizeof(Variant) == sizeof(VARIANT));
    // A sink may change what it was given: every sink gets its own copy.
    std::vector<Variant> copies(params.cArgs);
    HRESULT hr = S_OK;
    // A failed copy stops the whole call before this sink is invoked.
    for (UINT i = 0; i < params.cArgs && SUCCEEDED(hr); ++i) hr = ::VariantCopy(&copies[i], &params.rgvarg[i]);
    if (FAILED(hr)) return hr;
    DISPPARAMS own{params.cArgs ? static_cast<VARIANT*>(copies.data()) : nullptr, params.rgdispidNamedArgs,
                   params.cArgs, params.cNamedArgs};
    Variant answer;
    // The answer of any sink that does not end the loop is discarded when answer goes out of
    // scope.
    last = dispatch->Invoke(id, IID_NULL, lcid, flags, &own, &answer, nullptr, nullptr);
    if (until == Until::kFirstSuccess && SUCCEEDED(last)) {
      if (result) {
        *result = answer;  // handed over
        ::VariantInit(&answer);
      }
      return last;
    }
    if (until == Until::kFirstFailure && FAILED(last)) return last;
  }
  return last;
}

// Each point gets a reference from the enumerator; the vector itself is not kept.
HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow)
      Enumerator<IEnumConnectionPoints, IConnectionPoint*, PointTraits>(IID_IEnumConnectionPoints, points);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kov::com
