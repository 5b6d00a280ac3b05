import { describe, expect, it } from 'vitest';
import { TEMPLATES, templateInstructions, templateNeeds, type Delivery } from './templates';

const byKey = (key: string) => TEMPLATES.find((t) => t.key === key)!;

describe('templateNeeds', () => {
  it.each<[string, string[], string, Delivery, string[], boolean]>([
    ['github-digest', [], '', 'app', ['github', 'slack'], true],
    ['github-digest', ['github', 'slack'], '', 'app', [], true],
    ['github-digest', ['github', 'slack'], '#eng', 'app', [], false],
    ['pipeline-digest', ['slack'], '#sales', 'app', ['hubspot'], false],
    ['morning-brief', ['google_calendar', 'gmail'], '', 'app', [], false],
    ['morning-brief', ['google_calendar', 'gmail'], '', 'slack-dm', ['slack'], false],
    ['morning-news', [], '', 'app', [], false],
    ['inbox-digest', [], '', 'app', ['gmail'], false],
    ['folder-cleanup', [], '', 'app', [], false],
  ])('%s with %j', (key, connected, channel, delivery, missing, needsChannel) => {
    expect(templateNeeds(byKey(key), new Set(connected), channel, delivery)).toEqual({ missing, needsChannel });
  });

  it('names the channel in the instructions', () => expect(templateInstructions(byKey('github-digest'), ' Digest. ', ' #eng ', 'app')).toBe('Digest.\nPost to Slack channel #eng.'));
  it('keeps edited instructions', () => expect(templateInstructions(byKey('folder-cleanup'), 'Sort by date.', '', 'app')).toBe('Sort by date.'));
  it('has the six templates', () => expect(TEMPLATES).toHaveLength(6));
});
