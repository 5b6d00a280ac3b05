// The help text packaged with the page: read offline, no model usage.

export interface FaqEntry {
  topic: string;
  question: string;
  answer: string;
}

export const FAQ: readonly FaqEntry[] = [
  { topic: 'Account', question: 'Why can I not see Media Studio?', answer: 'Modules are assigned by your company. Ask your administrator to enable it for your account, then refresh the subscription in General.' },
  { topic: 'Account', question: 'Where are company model keys stored?', answer: 'Nowhere on this computer. The company control service holds them; the client only signs in with your employee account.' },
  { topic: 'Files', question: 'Where does a conversation keep its files?', answer: 'Each conversation has its own folder under the location chosen in General. You can grant access to more folders inside a conversation.' },
  { topic: 'Files', question: 'Can the organizer lose files?', answer: 'No. It only moves files into category folders and every run can be undone from General.' },
  { topic: 'Connectors', question: 'Where are connector credentials kept?', answer: 'On this computer only. Disconnecting a connector removes them.' },
  { topic: 'Voice', question: 'Does voice input send recordings anywhere?', answer: 'No. The model runs locally; recordings and transcripts stay on this device.' },
];

// The bresko edition's own help text, shown there instead of the general one.
export const BRESKO_FAQ: readonly FaqEntry[] = [
  { topic: 'Contracts', question: 'Where do I draft and review contracts?', answer: 'In Contract Management, opened from the sidebar. Drafting, review and entry each start a task with the contract system attached.' },
  { topic: 'Contracts', question: 'Why does a contract task ask me before submitting?', answer: 'Submitting to the contract system is an external change. Kelvanto waits for your confirmation before it sends anything.' },
  { topic: 'Connections', question: 'Where is my lease-approval system password kept?', answer: 'Only in the credential store of this computer. It is never given to the model; removing the connection deletes it.' },
  { topic: 'Connections', question: 'Which DingTalk account files my approvals?', answer: 'The account connected for the current conversation. Switch or sign out of it in the Capability Center.' },
  { topic: 'Account', question: 'Why can I not see a workflow?', answer: 'Workflows are assigned by your company. Ask your administrator to assign it, then refresh the capability catalog.' },
];

export function faqTopics(entries: readonly FaqEntry[] = FAQ): string[] {
  return [...new Set(entries.map((e) => e.topic))];
}

export function searchFaq(query: string, topic: string, entries: readonly FaqEntry[] = FAQ): FaqEntry[] {
  const q = query.trim().toLowerCase();
  return entries.filter((e) => (topic === '' || e.topic === topic) && (q === '' || `${e.question} ${e.answer}`.toLowerCase().includes(q)));
}
