// The templates an automation can start from, and what each still needs before it can be created.
import { ownValue } from '../../util/own';
import type { Days } from './schedule';

export interface Template {
  key: string;
  title: string;
  instructions: string;
  time: string;
  days: Days;
  // Connector names as the service lists them.
  connectors: string[];
  // Posts to a Slack channel, which must be picked first.
  postsToSlack: boolean;
  // Offers the delivery choice "In the app" / Slack DM.
  delivery: boolean;
}

export const TEMPLATES: readonly Template[] = [
  { key: 'github-digest', title: 'GitHub digest', instructions: 'Summarize last week’s pull requests, issues and releases and post the digest to the channel.', time: '09:00', days: '1', connectors: ['github', 'slack'], postsToSlack: true, delivery: false },
  { key: 'pipeline-digest', title: 'Pipeline digest', instructions: 'Summarize the week’s deal pipeline changes and post the digest to the channel.', time: '16:00', days: '5', connectors: ['hubspot', 'slack'], postsToSlack: true, delivery: false },
  { key: 'morning-brief', title: 'Morning brief', instructions: 'Summarize today’s calendar and the mail that needs an answer.', time: '08:00', days: '*', connectors: ['google_calendar', 'gmail'], postsToSlack: false, delivery: true },
  { key: 'morning-news', title: 'Morning news briefing', instructions: 'Collect this morning’s most important news and write a short briefing.', time: '08:00', days: '*', connectors: [], postsToSlack: false, delivery: false },
  { key: 'inbox-digest', title: 'Inbox digest', instructions: 'Summarize unread mail and list what needs a reply today.', time: '09:00', days: '1-5', connectors: ['gmail'], postsToSlack: false, delivery: false },
  { key: 'folder-cleanup', title: 'Folder cleanup', instructions: 'Tidy the downloads folder: sort files into folders by type and list what was moved.', time: '17:30', days: '5', connectors: [], postsToSlack: false, delivery: false },
];

// What the user calls each connector a template needs: the service's ids are never shown.
const CONNECTOR_LABELS: Readonly<Record<string, string>> = {
  github: 'GitHub', slack: 'Slack', hubspot: 'HubSpot', google_calendar: 'Google Calendar', gmail: 'Gmail',
};

export function connectorLabel(name: string): string {
  return ownValue(CONNECTOR_LABELS, name) ?? name;
}

export type Delivery = 'app' | 'slack-dm';

export interface TemplateNeeds {
  missing: string[];
  needsChannel: boolean;
}

// What stands between a template and "Create automation": unconnected connectors, then the channel.
export function templateNeeds(template: Template, connected: ReadonlySet<string>, channel: string, delivery: Delivery): TemplateNeeds {
  const wanted = delivery === 'slack-dm' && !template.connectors.includes('slack') ? [...template.connectors, 'slack'] : template.connectors;
  return {
    missing: wanted.filter((name) => !connected.has(name)),
    needsChannel: template.postsToSlack && channel.trim() === '',
  };
}

// The instructions as the user left them in the form, with where the template delivers its result.
export function templateInstructions(template: Template, instructions: string, channel: string, delivery: Delivery): string {
  const text = instructions.trim();
  if (template.postsToSlack) return `${text}\nPost to Slack channel ${channel.trim()}.`;
  if (template.delivery && delivery === 'slack-dm') return `${text}\nDeliver it as a Slack direct message.`;
  return text;
}
