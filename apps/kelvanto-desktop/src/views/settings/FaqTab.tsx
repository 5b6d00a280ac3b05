// Settings → FAQ: the packaged questions, searchable and by topic.
import { useState } from 'react';
import { useFrame } from '../../frame/FrameContext';
import { isBreskoEdition } from '../../frame/navigation';
import { useLocale } from '../../i18n/LocaleContext';
import { BRESKO_FAQ, FAQ, faqTopics, searchFaq } from './faq';

export function FaqTab() {
  const { t } = useLocale();
  const [query, setQuery] = useState('');
  const [topic, setTopic] = useState('');
  const { status } = useFrame();
  const entries = isBreskoEdition(status) ? BRESKO_FAQ : FAQ;
  const found = searchFaq(query, topic, entries);
  return (
    <div className="settings-cards">
      <section className="card panel settings-card" data-card="faq">
        <h2>{t('Frequently asked questions')}</h2>
        <p className="muted small">{t('Included in the app · Read offline · No model usage')}</p>
        <div className="vtoolbar">
          <div className="vsearch"><input aria-label={t('Search questions')} value={query} onChange={(e) => setQuery(e.target.value)} /></div>
          <label className="field">
            <select aria-label={t('Topic')} value={topic} onChange={(e) => setTopic(e.target.value)}>
              <option value="">{t('All topics')}</option>
              {faqTopics(entries).map((name) => <option key={name} value={name}>{t(name)}</option>)}
            </select>
          </label>
        </div>
        <p className="muted small">{found.length === 0 ? t('No matching questions') : t('Questions found: {count}', { count: found.length })}</p>
        {found.map((entry) => (
          <details key={entry.question} className="faq-entry">
            <summary>{t(entry.question)}</summary>
            <p>{t(entry.answer)}</p>
          </details>
        ))}
      </section>
    </div>
  );
}
