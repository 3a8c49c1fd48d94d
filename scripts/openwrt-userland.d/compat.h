/* strlcpy for rpcd on glibc before 2.38, which lacks it; force-included by
 * scripts/openwrt-userland only there. Includes nothing, so that it cannot
 * change which feature macros the sources' own includes see. */
#ifndef ORV_OPENWRT_COMPAT_H
#define ORV_OPENWRT_COMPAT_H
/* BSD semantics: copies at most size-1 bytes, always terminates, returns strlen(src). */
static inline __SIZE_TYPE__ orv_compat_strlcpy(char *dst, const char *src, __SIZE_TYPE__ size)
{
	__SIZE_TYPE__ len = __builtin_strlen(src);
	if (size) {
		__SIZE_TYPE__ n = len < size - 1 ? len : size - 1;
		__builtin_memcpy(dst, src, n);
		dst[n] = '\0';
	}
	return len;
}
#define strlcpy orv_compat_strlcpy
#endif
