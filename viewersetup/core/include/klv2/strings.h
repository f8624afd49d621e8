// Texts: String (an owned 8-bit text with a serial form) and StringUtil
// (stateless text operations; case mapping touches only ASCII letters).
#pragma once

#include <cstdint>

#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

// Serial form (IO facet): u16 length including the terminating zero (0 = no
// text), then the characters and the zero. Crunch facet: CompareTo other text.
class String : public Element {
 public:
  virtual char* GetText() = 0;
  virtual int Set(const char* text) = 0;
  virtual int Append(const char* text) = 0;
  virtual int GetLength() = 0;
  virtual int Truncate(int position) = 0;
};

class StringUtil : public Element {
 public:
  virtual char ToUpper(char c) = 0;
  virtual char ToLower(char c) = 0;
  virtual int GetLength(const char* text) = 0;
  virtual int IsEqual(const char* a, const char* b) = 0;
  virtual int CompareNoCase(const char* a, const char* b) = 0;
  virtual int MatchWildcard(const char* text, const char* pattern) = 0;
  virtual int CompareLoose(const char* a, const char* b) = 0;
  virtual int SkipPrefix(const char** cursor, const char* prefix) = 0;
  virtual int SkipPattern(const char** cursor, const char* pattern) = 0;
  // The holder's text must come from AllocMemory; it is replaced by a new one.
  virtual int ReplaceAll(char** text, const char* find, const char* replacement) = 0;
  virtual void ReadToken(const char** cursor, char delimiter, char* buffer, int size) = 0;
  // Index of the first occurrence of the pattern in data[start, length), or -1.
  virtual int FindText(const char* pattern, const char* data, int length, int start) = 0;
  virtual int ParseColor(const char* text, uint8_t out[4]) = 0;
  virtual int FormatColor(int rgb, char* buffer, int size) = 0;
  virtual int ParseFloat(const char* text, float* out) = 0;
  virtual int FormatFloat(float value, char* buffer, int size) = 0;
  virtual int ParseInt(const char* text, int* out) = 0;
  virtual int FormatInt(int value, char* buffer, int size) = 0;
};

}  // namespace KLV2
