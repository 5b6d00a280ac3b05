// The changes a task row's menu makes, each with the sentence shown when it fails.

export type SessionChange =
  | { kind: 'rename'; title: string }
  | { kind: 'pin'; pinned: boolean }
  | { kind: 'archive'; archived: boolean };

export function changeFailureSentence(change: SessionChange): string {
  switch (change.kind) {
    case 'rename':
      return 'Could not rename “{title}”. Please try again.';
    case 'pin':
      return change.pinned ? 'Could not pin “{title}”. Please try again.' : 'Could not unpin “{title}”. Please try again.';
    case 'archive':
      return change.archived ? 'Could not archive “{title}”. Please try again.' : 'Could not restore “{title}”. Please try again.';
  }
}

// The PATCH body of a change.
export function changeBody(change: SessionChange): { title?: string; pinned?: boolean; archived?: boolean } {
  switch (change.kind) {
    case 'rename':
      return { title: change.title };
    case 'pin':
      return { pinned: change.pinned };
    case 'archive':
      return { archived: change.archived };
  }
}
