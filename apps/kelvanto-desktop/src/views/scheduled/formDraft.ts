// An automation form left unsaved by switching to another view, kept while the page lives:
// Automations shown again opens it as it was typed. Saving or cancelling the form forgets it.
import type { AutomationDetail } from './automationApi';
import type { Days } from './schedule';
import type { Delivery, Template } from './templates';

export const KEEP = 'keep';

// What an automation form holds, as typed.
export interface FormFields {
  title: string;
  instructions: string;
  time: string;
  days: Days | typeof KEEP;
  channel: string;
  delivery: Delivery;
}

export interface KeptForm {
  // Whose form it is: another account signed in meanwhile does not see it.
  account: string;
  // Which form it is, from its first opening: a save's answer or a Cancel forgets only its own.
  token: string;
  template?: Template;
  edit?: AutomationDetail;
  fields: FormFields;
}

let kept: KeptForm | null = null;

export const keptAutomationForm = (account: string): KeptForm | null => (kept?.account === account ? kept : null);

export function keepAutomationForm(form: KeptForm | null): void {
  kept = form;
}

export function forgetAutomationForm(token: string): void {
  if (kept?.token === token) kept = null;
}

// A save on its way, by the form that sent it: that form opened again before its answer waits for
// that answer, so that a second click cannot create the automation twice.
let saving: { token: string; request: Promise<void> } | null = null;

export const automationSaving = (token: string): Promise<void> | null => (saving?.token === token ? saving.request : null);

export function followAutomationSave(token: string, request: Promise<void>): void {
  saving = { token, request };
  const over = () => {
    if (saving?.request === request) saving = null;
  };
  request.then(over, over);
}

// A creation whose answer was lost, by the form that sent it: the title it sent and the automations
// there were before it (null when the list was not read as it was). Create again first looks for a
// new automation of that title, so that a lost answer does not make the automation twice (the
// service takes no request id to tell).
export interface UnsureCreate {
  title: string;
  known: string[] | null;
}

const unsureCreates = new Map<string, UnsureCreate>();

export const unsureCreate = (token: string): UnsureCreate | null => unsureCreates.get(token) ?? null;

export function noteUnsureCreate(token: string, entry: UnsureCreate | null): void {
  if (entry) unsureCreates.set(token, entry);
  else unsureCreates.delete(token);
}
