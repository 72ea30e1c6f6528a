// A stand-in for the system's icu.dll under Wine, which has none: it exports what Quelo imports, and every
// function fails the way ICU does when it has no data (U_UNSUPPORTED_ERROR), so a program that imports
// icu.dll starts and reaches its own checks. Wine runs no test that needs ICU to work.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uidna.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

namespace {

void fail(UErrorCode* status) {
  if (status != nullptr && U_SUCCESS(*status)) *status = U_UNSUPPORTED_ERROR;
}

}  // namespace

extern "C" {

UChar* u_strFromUTF8WithSub(UChar*, int32_t, int32_t*, const char*, int32_t, UChar32, int32_t*,
                            UErrorCode* status) {
  fail(status);
  return nullptr;
}
void ucnv_cbToUWriteUChars(UConverterToUnicodeArgs*, const UChar*, int32_t, int32_t, UErrorCode* status) {
  fail(status);
}
void ucnv_close(UConverter*) {}
UConverter* ucnv_open(const char*, UErrorCode* status) {
  fail(status);
  return nullptr;
}
void ucnv_resetToUnicode(UConverter*) {}
void ucnv_setToUCallBack(UConverter*, UConverterToUCallback, const void*, UConverterToUCallback*,
                         const void**, UErrorCode* status) {
  fail(status);
}
int32_t ucnv_toUChars(UConverter*, UChar*, int32_t, const char*, int32_t, UErrorCode* status) {
  fail(status);
  return 0;
}
void ucnv_toUnicode(UConverter*, UChar**, const UChar*, const char**, const char*, int32_t*, UBool,
                    UErrorCode* status) {
  fail(status);
}
void uidna_close(UIDNA*) {}
int32_t uidna_nameToASCII_UTF8(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                               UErrorCode* status) {
  fail(status);
  return 0;
}
UIDNA* uidna_openUTS46(uint32_t, UErrorCode* status) {
  fail(status);
  return nullptr;
}
URegularExpression* uregex_clone(const URegularExpression*, UErrorCode* status) {
  fail(status);
  return nullptr;
}
void uregex_close(URegularExpression*) {}
UBool uregex_matches(URegularExpression*, int32_t, UErrorCode* status) {
  fail(status);
  return false;
}
URegularExpression* uregex_open(const UChar*, int32_t, uint32_t, UParseError*, UErrorCode* status) {
  fail(status);
  return nullptr;
}
void uregex_setText(URegularExpression*, const UChar*, int32_t, UErrorCode* status) { fail(status); }

}  // extern "C"
