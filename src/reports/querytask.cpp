/*
 * Cancels one query by marking its shared state and aborting its transport.
 */
#include "reports/querytask.h"

void QueryHandle::cancel()
{
    if (!m_state)
        return;
    m_state->cancelled = true;
    m_state->running = false;
    if (m_state->transport)
        m_state->transport->cancelAll();
}
