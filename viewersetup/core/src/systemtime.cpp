// SystemTime: the current UTC time and its two integer forms.
#include <new>

#include "internal.h"
#include "klv2/system.h"
#include "platform/system.h"

namespace KLV2 {

// Counts minutes with every month stepping alike: one day adds 1440 and one month adds 44640,
// whatever the month's length. For example, 2004-01-01 00:00 gives 0 and 2004-01-02 00:00 gives
// 1440.
int IntegerDateOf(int year, int month, int day, int hour, int minute) {
  return ((year * 8928 + month * 744 + day * 24 + hour) - 17892480) * 60 + minute;
}

// Milliseconds since midnight: 01:02:03.004 gives 3600000 + 120000 + 3000 + 4 = 3723004.
int IntegerDayTimeOf(int hour, int minute, int second, int milliseconds) {
  return hour * 3600000 + minute * 60000 + second * 1000 + milliseconds;
}

namespace {

class SystemTimeImp final : public ElementImp<SystemTime, kTypeSystemTime>,
                            public IntegerDate,
                            public IntegerDayTime {
 public:
  // Takes the first snapshot, so the getters have a time before any Update.
  int Init() override {
    Update();
    return kOk;
  }

  int Destroy() override {
    ClearSingletonIfSelf(kTypeSystemTime, this);
    return ElementImp::Destroy();
  }

  // Hands out the integer-date and day-time interfaces of this same object; any other facet id
  // gives null.
  Facet* GetFacet(int facetId) override {
    if (facetId == kFacetIntegerDate) return static_cast<IntegerDate*>(this);
    if (facetId == kFacetIntegerDayTime) return static_cast<IntegerDayTime*>(this);
    return nullptr;
  }

  // Every getter reads this snapshot until the next Update; the setters change nothing.
  void Update() override { now_ = platform::GetSystemTime(); }
  int GetYear() override { return now_.year; }
  void SetYear(int) override {}
  int GetMonth() override { return now_.month; }
  void SetMonth(int) override {}
  int GetDay() override { return now_.day; }
  void SetDay(int) override {}
  int GetHour() override { return now_.hour; }
  void SetHour(int) override {}
  int GetMinute() override { return now_.minute; }
  void SetMinute(int) override {}
  int GetSecond() override { return now_.second; }
  void SetSecond(int) override {}
  int GetMilliseconds() override { return now_.milliseconds; }
  void SetMilliseconds(int) override {}

  int GetIntegerDate() override {
    return IntegerDateOf(now_.year, now_.month, now_.day, now_.hour, now_.minute);
  }
  int GetIntegerDayTime() override {
    return IntegerDayTimeOf(now_.hour, now_.minute, now_.second, now_.milliseconds);
  }

 private:
  platform::SystemTime now_;
};

}  // namespace

Element* NewSystemTimeImp() { return new (std::nothrow) SystemTimeImp(); }

}  // namespace KLV2
