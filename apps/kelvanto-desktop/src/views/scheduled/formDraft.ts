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
  template?: Template;
  edit?: AutomationDetail;
  fields: FormFields;
}

let kept: KeptForm | null = null;

export const keptAutomationForm = (account: string): KeptForm | null => (kept?.account === account ? kept : null);

export function keepAutomationForm(form: KeptForm | null): void {
  kept = form;
}
