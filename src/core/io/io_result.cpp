/*
 * Sorts error numbers into medium errors and all others, 0 included.
 */
#include "io/io_result.h"

#include <cerrno>

bool is_medium_error(int error)
{
    return error == EIO || error == ENODATA || error == EILSEQ || error == EBADMSG;
}
