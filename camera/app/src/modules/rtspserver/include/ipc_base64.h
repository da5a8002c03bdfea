/* Base64 (RFC 4648 alphabet, "=" padding) over libcrypto. */
#ifndef IPC_BASE64_H
#define IPC_BASE64_H

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes pszText into pOut, which holds s32Cap bytes (3/4 of the text
 * length is always enough). Skips a leading "+ " and line breaks anywhere;
 * stops after a padded group. Bytes written (no NUL added), or -1 for text
 * that is not Base64 or does not fit. */
int Base64_Decode(unsigned char *pOut, int s32Cap, const char *pszText);
/* Writes 4 characters per 3 bytes and a NUL: pszOut holds 4*((len+2)/3)+1. */
void Base64_Encode(char *pszOut, const unsigned char *pData, int s32Len);

#ifdef __cplusplus
}
#endif

#endif
