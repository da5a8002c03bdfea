// The item list of a key image: what "image.cfg" lists, without the parts of
// a whole image that a key image must not carry.
#pragma once

#include <QByteArray>
#include <QStringList>

// The items a key image never carries, in the order they are taken out.
const QStringList &keyImageExclusions();

// The key image's list from an "image.cfg" text: line ends read as LF, cut
// before "[LIST_VERIFY]" and at the first NUL, every line naming an excluded
// item taken out, written back with CR LF line ends.
QByteArray keyImageList(const QByteArray &imageCfg);

// The "image.cfg" line that registers "keys.conf", without line ends.
QByteArray keysConfEntry();
