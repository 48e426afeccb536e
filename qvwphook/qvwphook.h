// qvwphook: the hook library's five exports. SetHooks starts reporting, to one capture
// thread, the screen rectangles the X server's damage extension says may have changed and
// the cursor changes XFixes announces, as thread messages (see ThreadMessages.h). The input
// filters grab the physical keyboards and pointers so only synthetic (XTest) input reaches
// the desktop; the X server drops those grabs when this process ends in any way, so the
// presenter is never left without a keyboard. All exports are safe from any thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QVWP_EXPORT __attribute__((visibility("default")))

QVWP_EXPORT int HooksType(void);
QVWP_EXPORT int SetHooks(unsigned long threadId, unsigned rectMessage, unsigned copyMessage,
                         unsigned cursorMessage);
QVWP_EXPORT int UnSetHooks(unsigned long threadId);
QVWP_EXPORT int SetKeyboardFilterHook(int on);
QVWP_EXPORT int SetMouseFilterHook(int on);

#ifdef __cplusplus
}
#endif
