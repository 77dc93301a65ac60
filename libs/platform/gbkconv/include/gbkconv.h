/*
 * libgbkconv: conversions between UTF-8, 16-bit Unicode units and GBK.
 * Unicode is handled as 16-bit units only (no surrogate pairs).
 * Plain C interface; usable from C and C++.
 */
#ifndef HUB_GBKCONV_H
#define HUB_GBKCONV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Dense GBK -> Unicode table: entry i is the unit of GBK code
 * g_gbk_first_code + i, for every code up to g_gbk_last_code; 0 where the
 * code is not a two-byte character or maps outside the 16-bit range. */
extern const unsigned short g_gbk_first_code;             /* 0x8140 */
extern const unsigned short g_gbk_last_code;              /* 0xFE9F */
extern const unsigned short g_gbk_to_unicode_buf[32096];
extern const unsigned short g_gbk_to_unicode_buf_size;    /* 32095 */

/* Dense Unicode -> GBK table for the CJK ideographs U+4E00 .. U+9FA5. */
extern const unsigned short g_unicode_first_code;         /* 0x4E00 */
extern const unsigned short g_unicode_last_code;          /* 0x9FA5 */
extern const unsigned short g_unicode_to_gbk_buf[20902];
extern const unsigned short g_unicode_to_gbk_buf_size;    /* 20902 */

/*
 * The four converters below return the number of characters (units)
 * converted, or -1 for a NULL input or output or a negative count. They
 * write no terminator: pass a zeroed output. When the input holds more than
 * `count` characters, character count + 1 is still converted and written
 * and -1 is returned, so the output needs room for count + 1 characters:
 *   gbk_to_unicode   count + 1 units
 *   unicode_to_gbk   2 * (count + 1) bytes
 *   utf8_to_unicode  count + 1 units
 *   unicode_to_utf8  3 * (count + 1) bytes
 */

/* GBK text (NUL-terminated) to units; byteOrder != 0 reads each pair with
 * the second byte as the high byte. */
int wservice_codeConv_gbk_to_unicode(const char *gbk, unsigned short *out, int count, int byteOrder);
/* Units (ended by a 0 unit) to GBK bytes; byteOrder == 1 swaps each unit
 * first. A character above 0x7F always takes two bytes, high byte first. */
int wservice_codeConv_unicode_to_gbk(const unsigned short *units, char *out, int count, int byteOrder);
/* UTF-8 text (NUL-terminated) to units; the fourth argument is ignored. */
int wservice_codeConv_utf8_to_unicode(const char *utf8, unsigned short *out, int count, int unused);
/* Units (ended by a 0 unit) to UTF-8 bytes; byteOrder == 1 swaps each unit first. */
int wservice_codeConv_unicode_to_utf8(const unsigned short *units, char *out, int count, int byteOrder);

/* UTF-8 text (at most 32 GBK bytes once converted, and shorter than `size`)
 * to a NUL-terminated GBK text in gbk[size]; 0 or -1. */
int utf2gbk(char *gbk, int size, const char *utf8);
/* GBK text (at most 32 characters) to a NUL-terminated UTF-8 text in
 * utf8[size]; 0 or -1. */
int gbk2utf(char *utf8, int size, const char *gbk);

#ifdef __cplusplus
}
#endif

#endif /* HUB_GBKCONV_H */
