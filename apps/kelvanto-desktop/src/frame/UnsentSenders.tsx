// Conversations left while their messages waited for the connection (new ones, and ones the
// service lists) send them from here while they are not shown: each has a stream of its own until
// the service has taken its messages (a new one is then the service's, listed like any other) or
// refused them (the text waits aside in the conversation, as a refusal in view would leave it).
// Shown again, the conversation's own view sends what is left.
import { useEffect, useRef } from 'react';
import { SessionStreamClient } from '../stream/sessionStream';
import { sessionStreamUrl } from '../stream/socket';
import { serviceTextOf, type ServiceText } from '../ui/ServiceText';
import { keepAside, markWentOut, readUnacknowledged, settleUnacknowledged, takeAside, takeSent, keepSent } from '../views/session/drafts';
import type { ConversationOf } from '../views/session/keptConversations';
import type { Conversation } from './FrameContext';

export function UnsentSenders({ tasks, onTaken }: { tasks: Conversation[]; onTaken(): void }) {
  return (
    <>
      {tasks.map((c) => (
        <UnsentSender key={c.id} conversation={c} onTaken={onTaken} />
      ))}
    </>
  );
}

function UnsentSender({ conversation: c, onTaken }: { conversation: Conversation; onTaken(): void }) {
  const taken = useRef(onTaken);
  taken.current = onTaken;
  useEffect(() => {
    const conversation = { id: c.id, mode: c.mode, agent: c.agent, workspace: c.workspace };
    const stream = new SessionStreamClient(c.id, sessionStreamUrl(c.id, c.workspace, c.agent, c.mode), {
      onEvent: (event) => {
        const requestId = event.data.request_id;
        if (typeof requestId !== 'string' || !['input_ack', 'turn_start', 'input_rejected'].includes(event.type)) return;
        if (event.type === 'input_rejected') handBack(c.id, requestId, serviceTextOf(event.data.message), conversation);
        if (settleUnacknowledged(c.id, requestId) === 0) taken.current();
      },
      // The task's own view, opened before the service answers, must know the message went out.
      onSending: (message) => markWentOut(conversation, message),
    });
    stream.open();
    // Read, not taken: they stay the task's until the service has them.
    for (const message of readUnacknowledged(c.id)) stream.userMessage(message);
    return () => stream.close();
  }, [c.id, c.workspace, c.agent, c.mode]);
  return null;
}

// A refused message waits aside in its task, with its files, behind any refused before it.
// The service's reason goes with it, shown when the task is opened. It is kept on this computer
// until then: a reload does not lose it.
function handBack(session: string, requestId: string, reason: ServiceText | '', conversation: ConversationOf): void {
  const message = readUnacknowledged(session).find((m) => m.request_id === requestId);
  if (!message) return;
  const sent = takeSent(session);
  const original = { ...(sent.get(requestId) ?? { text: typeof message.text === 'string' ? message.text : '', attachments: [] }), ...(reason ? { reason } : {}) };
  sent.delete(requestId);
  keepSent(session, sent);
  const before = takeAside(session);
  keepAside(session, before ? { ...before, text: `${before.text}\n${original.text}`, attachments: [...before.attachments, ...original.attachments], reason: original.reason ?? before.reason } : original, conversation);
}
