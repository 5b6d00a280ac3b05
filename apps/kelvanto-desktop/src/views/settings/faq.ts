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

export function faqTopics(entries: readonly FaqEntry[] = FAQ): string[] {
  return [...new Set(entries.map((e) => e.topic))];
}

export function searchFaq(query: string, topic: string, entries: readonly FaqEntry[] = FAQ): FaqEntry[] {
  const q = query.trim().toLowerCase();
  return entries.filter((e) => (topic === '' || e.topic === topic) && (q === '' || `${e.question} ${e.answer}`.toLowerCase().includes(q)));
}
