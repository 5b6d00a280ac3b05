// The workflows and connectors packaged with the page. Which of them a member sees is decided by
// the member policy (policy.ts); their readiness by the connection states (state.ts).

export type EntryKind = 'workflow' | 'connector';

export interface CatalogEntry {
  id: string;
  kind: EntryKind;
  name: string;
  description: string;
  glyph: string;
  color: string;
  status: 'ready' | 'planned';
  group: 'company' | 'mine';
  skill: string;
  // What the user gets from it, shown under "What you will get".
  uses: string;
  defaultPrompt: string;
  // Skill and connector ids it needs.
  dependencies: string[];
  category: string;
}

// A workflow's default prompt; the Capability Center fills it in the user's language.
export const WORKFLOW_PROMPT = 'Run the {name} workflow. {description}';
export const CONNECTOR_PROMPT = 'Use {name} for this task.';

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole);
}

type Row = [id: string, name: string, glyph: string, color: string, category: string, description: string, uses: string, dependencies: string[], status?: 'planned'];

function entries(kind: EntryKind, group: 'company' | 'mine', rows: Row[]): CatalogEntry[] {
  return rows.map(([id, name, glyph, color, category, description, uses, dependencies, status]) => ({
    id,
    kind,
    name,
    description,
    glyph,
    color,
    status: status ?? 'ready',
    group,
    skill: kind === 'workflow' ? id : '',
    uses,
    defaultPrompt: kind === 'workflow' ? fill(WORKFLOW_PROMPT, { name, description }) : fill(CONNECTOR_PROMPT, { name }),
    dependencies,
    category,
  }));
}

export const WORKFLOWS: readonly CatalogEntry[] = [
  ...entries('workflow', 'company', [
    ['dingtalk-contract-approval', 'DingTalk contract approval', '✍', '#2f7cf6', 'Contracts', 'Submit a contract to the DingTalk approval flow and follow it to signature.', 'An approval request filed in DingTalk with the contract attached.', ['contract-approval-management', 'dingtalk-contract-approval']],
    ['kelv-hr-workflow', 'HR onboarding', '👤', '#8b5cf6', 'People', 'Prepare the onboarding documents and mails for a new hire.', 'An onboarding pack and the welcome mail ready to send.', ['kelv-hr-assistant', 'hr-office', 'enterprise-mail']],
    ['kelv-contract-workflow', 'Contract drafting', '📄', '#0ea5e9', 'Contracts', 'Draft a contract from the company templates and file it for review.', 'A contract draft based on the approved template.', ['kelv-contract-drafting', 'contract-management']],
    ['bresko-lease-entry', 'Lease entry', '🏢', '#f59e0b', 'Contracts', 'Enter a signed lease into the lease-approval system.', 'The lease recorded in the company system, ready for approval.', ['bresko-lease', 'bresko-lease-approval']],
    ['contract-risk-review', 'Contract risk review', '⚖', '#ef4444', 'Contracts', 'Review a contract for risky clauses.', 'A list of risky clauses with suggested changes.', ['kelv-contract-management']],
    ['recruiting-analysis', 'Recruiting analysis', '🔎', '#14b8a6', 'People', 'Compare candidates from the recruiting site.', 'A ranked candidate shortlist.', ['kelv-liepin-recruiting', 'liepin-recruiting']],
    ['weekly-business-summary', 'Weekly business summary', '📊', '#22c55e', 'Office', 'Summarise the week’s figures and news into a short report.', 'A one-page weekly report for the management meeting.', ['business-report', 'kingdee-erp']],
    ['meeting-follow-up', 'Meeting follow-up', '🗓', '#6366f1', 'Office', 'Turn meeting notes into decisions, owners and a follow-up mail.', 'Minutes with action items and a draft follow-up mail.', ['meeting-notes', 'enterprise-mail']],
    ['invoice-check', 'Invoice check', '🧾', '#f97316', 'Finance', 'Check invoices against orders and flag differences.', 'A checked invoice list with the differences marked.', ['invoice-review', 'kingdee-erp']],
    ['document-proofreading', 'Document proofreading', '🖋', '#64748b', 'Office', 'Proofread a document for typos, terms and house style.', 'A corrected document with the changes listed.', ['proofreading']],
    ['presentation-production', 'Presentation production', '📽', '#d946ef', 'Office', 'Build a presentation from an outline or a document.', 'A finished slide deck in the company theme.', ['presentation']],
    ['website-production', 'Website production', '🌐', '#0891b2', 'Product', 'Build a small promotional website.', 'A static website ready to publish.', ['web-builder'], 'planned'],
    ['office-quick-demo', 'Office quick demo', '🖥', '#475569', 'Office', 'Show how the assistant works the desktop applications for you.', 'A short demonstration on this computer.', ['computer-use', 'computer']],
    ['product-discovery', 'Product discovery', '💡', '#eab308', 'Product', 'Collect user needs and shape them into product opportunities.', 'An opportunity brief with the evidence behind it.', ['product-research']],
    ['product-release-readiness', 'Release readiness', '🚀', '#10b981', 'Product', 'Check that a release is ready: notes, tests and sign-offs.', 'A release checklist with open items.', ['release-check']],
    ['test-case-design', 'Test case design', '🧪', '#3b82f6', 'Quality', 'Design test cases from a requirement.', 'A test case table covering the requirement.', ['test-design']],
    ['bug-reproduction', 'Bug reproduction', '🐞', '#dc2626', 'Quality', 'Reproduce a reported bug step by step.', 'Reproduction steps and the observed behaviour.', ['bug-triage', 'computer']],
    ['regression-test-plan', 'Regression test plan', '🔁', '#7c3aed', 'Quality', 'Plan the regression tests for a change.', 'A prioritised regression plan.', ['test-design'], 'planned'],
  ]),
  ...entries('workflow', 'mine', [
    ['ecom-details-image', 'Product detail images', '🛍', '#ec4899', 'Creative', 'Create product detail images for an online shop.', 'A set of detail images with captions.', ['image-design', 'media-studio']],
    ['marketing-image-copy', 'Marketing image and copy', '📣', '#f43f5e', 'Creative', 'Write campaign copy with a matching image.', 'Campaign copy with a matching key visual.', ['copywriting', 'marketing-content']],
    ['vertical-ad-video', 'Vertical ad video', '📱', '#a855f7', 'Creative', 'Produce a short vertical advertisement video.', 'A vertical video cut for social platforms.', ['video-production', 'media-studio'], 'planned'],
    ['image-generation', 'Image generation', '🎨', '#06b6d4', 'Creative', 'Generate images from a description.', 'Generated images in the chosen style.', ['image-design', 'media-studio']],
    ['image-creative-brief', 'Image creative brief', '🧭', '#84cc16', 'Creative', 'Write a creative brief for a visual.', 'A brief a designer can work from.', ['copywriting']],
    ['visual-review', 'Visual review', '👁', '#0ea5e9', 'Creative', 'Review a visual against the brand guide.', 'Review notes with the items to fix.', ['brand-review']],
    ['short-video-production', 'Short video production', '🎬', '#e11d48', 'Creative', 'Plan and produce a short news video.', 'A short video with its script and subtitles.', ['video-production', 'media-studio']],
    ['video-storyboard', 'Video storyboard', '🎞', '#9333ea', 'Creative', 'Turn a script into a storyboard.', 'A storyboard with shots, framing and timing.', ['storyboard']],
  ]),
];

export const CONNECTORS: readonly CatalogEntry[] = entries('connector', 'company', [
  ['dingtalk-contract-approval', 'DingTalk approval', '✍', '#2f7cf6', 'Collaboration', 'The DingTalk account that files and follows contract approvals.', 'Contract approvals filed in DingTalk.', []],
  ['media-studio', 'Media Studio', '🎬', '#e11d48', 'Creative', 'The company media production service.', 'Images and videos produced for you.', []],
  ['marketing-content', 'Marketing content', '📣', '#f43f5e', 'Creative', 'The company marketing content service.', 'Campaign material.', []],
  ['computer', 'Computer Use', '🖥', '#475569', 'Desktop', 'Lets the assistant operate applications on this computer.', 'Work done in your desktop applications.', []],
  ['contract-management', 'Contract management', '📄', '#0ea5e9', 'Contracts', 'The company contract management system.', 'Contracts filed and tracked.', []],
  ['outlook', 'Outlook', '✉', '#2563eb', 'Mail', 'Outlook mail and calendar.', 'Mail and meetings.', []],
  ['liepin-recruiting', 'Recruiting site', '🔎', '#14b8a6', 'People', 'The company recruiting site account.', 'Candidates and postings.', []],
  ['hr-office', 'HR office', '👤', '#8b5cf6', 'People', 'The HR office system with staff records.', 'Staff records and forms.', []],
  ['enterprise-mail', 'Enterprise mail', '✉', '#0284c7', 'Mail', 'The company mail system.', 'Mail sent from your company account.', []],
  ['kingdee-erp', 'Kingdee ERP', '📊', '#16a34a', 'Finance', 'The finance and ERP system.', 'Orders, invoices and ledgers.', []],
  ['bresko-lease-approval', 'Lease approval system', '🏢', '#f59e0b', 'Contracts', 'The company lease-approval system, reached with your own account.', 'Leases entered and submitted for approval.', []],
  ['tencent-mail', 'Tencent mail', '✉', '#0ea5e9', 'Mail', 'Tencent enterprise mail.', 'Mail sent from your Tencent account.', [], 'planned'],
]);

export function findEntry(list: readonly CatalogEntry[], id: string): CatalogEntry | undefined {
  return list.find((entry) => entry.id === id);
}

// The name of each skill a workflow needs, packaged with the catalog: a skill the member's skill
// list does not name (not assigned, or not read yet) is still called by its name.
export const SKILL_NAMES: Readonly<Record<string, string>> = {
  'contract-approval-management': 'Contract approval management',
  'kelv-hr-assistant': 'HR assistant',
  'kelv-contract-drafting': 'Contract drafting',
  'bresko-lease': 'Lease management',
  'kelv-contract-management': 'Contract management',
  'kelv-liepin-recruiting': 'Recruiting assistant',
  'business-report': 'Business reports',
  'meeting-notes': 'Meeting notes',
  'invoice-review': 'Invoice review',
  'proofreading': 'Proofreading',
  'presentation': 'Presentations',
  'web-builder': 'Web page builder',
  'computer-use': 'Computer Use',
  'product-research': 'Product research',
  'release-check': 'Release check',
  'test-design': 'Test design',
  'bug-triage': 'Bug triage',
  'image-design': 'Image design',
  'copywriting': 'Copywriting',
  'video-production': 'Video production',
  'brand-review': 'Brand review',
  'storyboard': 'Storyboard',
};
