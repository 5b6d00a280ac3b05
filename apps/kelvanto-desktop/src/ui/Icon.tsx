// Outline icons from the packaged icon set. The markup is the package's own static SVG text,
// never anything received at run time. Only the icons named here end up in the bundle.
import {
  Archive, ArchiveRestore, ArrowUp, Blocks, BookOpen, Bot, Check, ChevronDown, ChevronRight, CircleExclamationPoint, Clapperboard, Clock,
  Copy, Ellipsis, FileText, Folder, FolderPlus, Inbox, Info, Languages, LayoutGrid, Megaphone, MessageSquare,
  PanelLeftClose, PanelLeftOpen, Pencil, Pin, PinOff, Plug, RefreshCw, Scale, Search, Settings, ShieldCheck,
  Sparkles, Square, SquarePen, Trash, User, Workflow, Wrench, X, LogOut, Activity, Download, PenTool, Image, Package,
} from 'lucide-static';

const ICONS = {
  Archive, ArchiveRestore, ArrowUp, Blocks, BookOpen, Bot, Check, ChevronDown, ChevronRight, CircleExclamationPoint, Clapperboard, Clock,
  Copy, Ellipsis, FileText, Folder, FolderPlus, Inbox, Info, Languages, LayoutGrid, Megaphone, MessageSquare,
  PanelLeftClose, PanelLeftOpen, Pencil, Pin, PinOff, Plug, RefreshCw, Scale, Search, Settings, ShieldCheck,
  Sparkles, Square, SquarePen, Trash, User, Workflow, Wrench, X, LogOut, Activity, Download, PenTool, Image, Package,
} as const;

export type IconName = keyof typeof ICONS;

export function Icon({ name, size = 18, className }: { name: IconName; size?: number; className?: string }) {
  const svg = ICONS[name].replace('width="24"', `width="${size}"`).replace('height="24"', `height="${size}"`);
  return <span className={`icon ${className ?? ''}`} aria-hidden="true" dangerouslySetInnerHTML={{ __html: svg }} />;
}
