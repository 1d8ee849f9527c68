/* qxk_results.h - the results of the token server and of libqxkapi.
 *
 * Every QXK_ function returns 0 or one of these values. The token server
 * puts most of them in its replies (its protocol header takes them from
 * here); libqxkapi adds the ones marked "library". Plain C, for every
 * client of libqxkapi (the token manager, the SKF provider, the prompt
 * service) and for the token server.
 *
 * The values live in the band 0x80000101-0x80000703, which they share with
 * some of the token manager's own results (keycore_values.h): the same
 * number may mean two things. A value below stands for a token server
 * result only where it was returned by a QXK_ function; once the token
 * manager has answered, 0x80000101 is KCR_DEFAULT_PIN_REFUSED (the key still
 * holds its default PIN and refused it), never TSR_NOT_INITIALIZED, which the
 * token manager turns into "nothing cached" and does not pass on. */
#ifndef QXK_RESULTS_H
#define QXK_RESULTS_H

#define TSR_OK                      0x00000000u
/* PIN cache: nothing cached for this caller. Only from QXK_GetPINCache;
 * not KCR_DEFAULT_PIN_REFUSED (same value, a token manager result). */
#define TSR_NOT_INITIALIZED         0x80000101u
#define TSR_DEVICE_FAILED           0x80000102u /* card connection or APDU exchange failed */
#define TSR_INVALID_TOKEN_ID        0x80000103u /* token ID unknown (or of an earlier server), or no card connection */
#define TSR_TOKEN_BUSY              0x80000104u /* another connection holds the key's transaction */
#define TSR_UNKNOWN_MESSAGE         0x80000105u /* request code not defined */
#define TSR_BAD_CLIENT_DATA         0x80000106u /* request data invalid; the server ends the connection */
#define TSR_BAD_SERVER_DATA         0x80000107u /* library: reply data invalid */
#define TSR_BAD_ARGUMENT            0x80000108u /* library: invalid call argument, nothing sent */
#define TSR_NO_TOKEN                0x80000109u /* no key matched the device list request */
#define TSR_NO_MEMORY               0x80000110u /* PIN bytes missing, too long, or over the bounds */
#define TSR_TOKEN_REMOVED           0x80000111u
#define TSR_SERVER_NOT_FOUND        0x80000401u /* library: the token server cannot be reached */
#define TSR_TIMEOUT                 0x80000402u
#define TSR_COMM_ERROR              0x80000403u /* library: an exchange with the token server failed */
#define TSR_MAX_THREADS             0x80000404u
#define TSR_INVALID_CONTEXT         0x80000405u /* library: handle not registered */
#define TSR_DEV_INSERTED            0x80000501u /* library: device event, a key came */
#define TSR_DEV_REMOVED             0x80000502u /* library: device event, a key went */
#define TSR_WAIT_CANCELLED          0x80000503u /* library: a blocking device-event wait was cancelled */
/* Data cache (QXK_GetDataCache, QXK_SetDataCache, QXK_DelDataCache, QXK_ClearADFDataCache). */
#define ERR_CACHE_OFFSET            0x80000601u
#define ERR_CACHE_LEN               0x80000602u
#define ERR_CACHE_BUF               0x80000603u
#define ERR_CACHE_NOT_ENOUGH        0x80000604u /* no bytes, too many, or over the bounds */
#define ERR_CACHE_NOT_ID            0x80000605u
#define ERR_CACHE_DATA_VER          0x80000606u
#define ERR_CACHE_ADF_DISMATCH      0x80000607u
#define ERR_CACHE_LEN_TOO_LONG      0x80000608u /* range beyond the cached length; the length is given back */
#define ERR_CACHE_NOT_ADFID         0x80000609u
/* Protected-line registry (QXK_LineProtect...). */
#define TSR_NO_CHANNEL              0x80000701u
#define TSR_CHANNEL_REGISTER_FAILED 0x80000702u
#define TSR_CHANNEL_RELEASE_FAILED  0x80000703u

#endif /* QXK_RESULTS_H */
