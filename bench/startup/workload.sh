#!/usr/bin/env bash
# Builds the three Swing applications the start-up benchmark times, each as
# a velmora.jar with the launcher's entry (MainKt.main(StartupParameters))
# and JavaLaunch for `java -cp`:
#   small   a window like the demo's: one frame with a label;
#   large   230 classes of its own: a frame with a 10-menu bar of 200
#           actions, a 500 x 20 table with its model and renderer, and four
#           dialogs built and packed but not shown;
#   splash  the way of an application with a splash window of its own: the
#           splash mapped first, then 3,000 classes of its own loaded and
#           used, then large's main window (the splash closed).
# All print "velmora-startup: main" on entering main and
# "velmora-startup: window" once the main frame is open (Marks.java says how
# they end early for timing).
# Usage: bench/startup/workload.sh JAVAC_HOME OUTPUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jdk=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
package_dir=com/nimbra/orbek/corvane

common_sources() {
  local src=$1
  mkdir -p "$src/$package_dir/bench"
  cp "$here/../../demo/src/$package_dir/StartupParameters.java" "$src/$package_dir/"
  cp "$here/java/$package_dir/Marks.java" "$src/$package_dir/"
  cp "$here/../launch/java/$package_dir/bench/JavaLaunch.java" "$src/$package_dir/bench/"
}

# The frame every workload opens; CONTENT is the code that fills it, and
# BEFORE what main does before it asks for the frame.
write_main() {
  local src=$1 content=$2 before=${3:-}
  cat >"$src/$package_dir/MainKt.java" <<EOF_JAVA
package com.nimbra.orbek.corvane;

import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.concurrent.CountDownLatch;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) {
        Marks.reached("main");
        $before
        CountDownLatch closed = new CountDownLatch(1);
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Velmora");
            frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
            frame.addWindowListener(new WindowAdapter() {
                @Override public void windowOpened(WindowEvent event) { Marks.reached("window"); }
                @Override public void windowClosed(WindowEvent event) { closed.countDown(); }
            });
            $content
            frame.setVisible(true);
        });
        try {
            closed.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
EOF_JAVA
}

build_jar() {
  local name=$1 src=$2
  local classes=$out/$name-classes
  mkdir -p "$classes" "$out/$name"
  find "$src" -name '*.java' >"$out/$name.sources"
  "$jdk/bin/javac" --release 17 -encoding UTF-8 -nowarn -d "$classes" "@$out/$name.sources"
  printf 'Corvane-Premium: true\n' >"$out/$name.manifest"
  "$jdk/bin/jar" --create --file "$out/$name/velmora.jar" --manifest "$out/$name.manifest" -C "$classes" .
}

# small: the demo's window.
src=$out/small-src
common_sources "$src"
write_main "$src" 'frame.add(new javax.swing.JLabel("Velmora demo started by the launcher", javax.swing.SwingConstants.CENTER));
            frame.setSize(480, 200);'
build_jar small "$src"

# large_window SRC: large's window, generated classes in the package ui.
large_window() {
local src=$1
local ui=$src/$package_dir/ui
mkdir -p "$ui"
menus=10
items=21
for ((m = 0; m < menus; ++m)); do
  {
    echo "package com.nimbra.orbek.corvane.ui;"
    echo "public final class Menu$m {"
    echo "    private Menu$m() {}"
    echo "    public static javax.swing.JMenu build() {"
    echo "        javax.swing.JMenu menu = new javax.swing.JMenu(\"Menu $m\");"
    for ((i = 0; i < items; ++i)); do
      echo "        menu.add(new javax.swing.JMenuItem(new Action${m}_$i()));"
    done
    echo "        return menu;"
    echo "    }"
    echo "}"
  } >"$ui/Menu$m.java"
  for ((i = 0; i < items; ++i)); do
    cat >"$ui/Action${m}_$i.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

final class Action${m}_$i extends javax.swing.AbstractAction {
    private static final long serialVersionUID = 1L;
    private int uses;
    Action${m}_$i() {
        super("Item $m.$i");
        putValue(SHORT_DESCRIPTION, "Does item $i of menu $m");
        setEnabled(($i + $m) % 7 != 0);
    }
    @Override public void actionPerformed(java.awt.event.ActionEvent event) {
        uses += $i + 1;
        System.out.println(getValue(NAME) + " used " + uses);
    }
}
EOF_JAVA
  done
done
cat >"$ui/TableModel500.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.ui;

public final class TableModel500 extends javax.swing.table.AbstractTableModel {
    private static final long serialVersionUID = 1L;
    @Override public int getRowCount() { return 500; }
    @Override public int getColumnCount() { return 20; }
    @Override public String getColumnName(int column) { return "Column " + column; }
    @Override public Object getValueAt(int row, int column) {
        return column % 3 == 0 ? Integer.valueOf(row * column) : "r" + row + "c" + column;
    }
}
EOF_JAVA
cat >"$ui/Renderer.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.ui;

public final class Renderer extends javax.swing.table.DefaultTableCellRenderer {
    private static final long serialVersionUID = 1L;
    @Override public java.awt.Component getTableCellRendererComponent(javax.swing.JTable table, Object value,
            boolean selected, boolean focused, int row, int column) {
        java.awt.Component c = super.getTableCellRendererComponent(table, value, selected, focused, row, column);
        if (!selected) c.setBackground(row % 2 == 0 ? java.awt.Color.WHITE : new java.awt.Color(0xf0f4ff));
        return c;
    }
}
EOF_JAVA
dialogs=(Preferences About Find Export)
for name in "${dialogs[@]}"; do
  cat >"$ui/${name}Dialog.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

public final class ${name}Dialog extends javax.swing.JDialog {
    private static final long serialVersionUID = 1L;
    public ${name}Dialog(java.awt.Frame owner) {
        super(owner, "$name", true);
        javax.swing.JPanel panel = new javax.swing.JPanel(new java.awt.GridBagLayout());
        java.awt.GridBagConstraints at = new java.awt.GridBagConstraints();
        at.insets = new java.awt.Insets(4, 4, 4, 4);
        for (int row = 0; row < 4; ++row) {
            at.gridy = row;
            at.gridx = 0;
            panel.add(new javax.swing.JLabel("$name field " + row), at);
            at.gridx = 1;
            panel.add(row % 2 == 0 ? new javax.swing.JTextField(16) : new javax.swing.JComboBox<>(new String[] {"a", "b"}), at);
        }
        at.gridy = 4;
        panel.add(new javax.swing.JCheckBox("Remember"), at);
        getContentPane().add(panel, java.awt.BorderLayout.CENTER);
        javax.swing.JPanel buttons = new javax.swing.JPanel(new java.awt.FlowLayout(java.awt.FlowLayout.RIGHT));
        buttons.add(new javax.swing.JButton("OK"));
        buttons.add(new javax.swing.JButton("Cancel"));
        getContentPane().add(buttons, java.awt.BorderLayout.SOUTH);
        pack();
    }
}
EOF_JAVA
done
cat >"$ui/Window.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

public final class Window {
    private Window() {}
    public static void fill(javax.swing.JFrame frame) {
        javax.swing.JMenuBar bar = new javax.swing.JMenuBar();
$(for ((m = 0; m < menus; ++m)); do echo "        bar.add(Menu$m.build());"; done)
        frame.setJMenuBar(bar);
        javax.swing.JTable table = new javax.swing.JTable(new TableModel500());
        table.setDefaultRenderer(Object.class, new Renderer());
        table.setAutoCreateRowSorter(true);
        frame.add(new javax.swing.JScrollPane(table), java.awt.BorderLayout.CENTER);
        javax.swing.JTextField status = new javax.swing.JTextField("Ready");
        status.setEditable(false);
        frame.add(status, java.awt.BorderLayout.SOUTH);
$(for name in "${dialogs[@]}"; do echo "        new ${name}Dialog(frame).dispose();"; done)
        frame.setSize(1024, 700);
    }
}
EOF_JAVA
}

# large: generated classes.
src=$out/large-src
common_sources "$src"
large_window "$src"
write_main "$src" 'com.nimbra.orbek.corvane.ui.Window.fill(frame);'
build_jar large "$src"

# splash: large's window after a splash window and 3,000 classes of the
# package parts, each made and used once (by Parts0 to Parts5, 500 each).
src=$out/splash-src
common_sources "$src"
large_window "$src"
parts=$src/$package_dir/parts
mkdir -p "$parts"
cat >"$parts/Part.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.parts;

abstract class Part {
    abstract int weight();
    abstract String name();
}
EOF_JAVA
# printf, not a here-document: no process per class.
for ((p = 0; p < 3000; ++p)); do
  printf '%s\n' "package com.nimbra.orbek.corvane.parts;" "" "final class Part$p extends Part {" \
    "    private final int[] values = {$p, $((p * 2)), $((p * 3))};" \
    "    @Override int weight() {" "        int sum = 0;" "        for (int value : values) sum += value;" \
    "        return sum + name().length();" "    }" "    @Override String name() { return \"part-$p\"; }" "}" \
    >"$parts/Part$p.java"
done
for ((c = 0; c < 6; ++c)); do
  {
    echo "package com.nimbra.orbek.corvane.parts;"
    echo "final class Parts$c {"
    echo "    private Parts$c() {}"
    echo "    static long load() {"
    echo "        long sum = 0;"
    for ((p = c * 500; p < (c + 1) * 500; ++p)); do echo "        sum += new Part$p().weight();"; done
    echo "        return sum;"
    echo "    }"
    echo "}"
  } >"$parts/Parts$c.java"
done
cat >"$parts/Splash.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.parts;

/** The application's own splash window, and what it loads behind it. */
public final class Splash {
    private Splash() {}
    private static javax.swing.JWindow window;

    public static void show() {
        try {
            javax.swing.SwingUtilities.invokeAndWait(() -> {
                window = new javax.swing.JWindow();
                javax.swing.JPanel panel = new javax.swing.JPanel(new java.awt.BorderLayout());
                panel.add(new javax.swing.JLabel("Velmora", javax.swing.SwingConstants.CENTER));
                javax.swing.JProgressBar progress = new javax.swing.JProgressBar();
                progress.setIndeterminate(true);
                panel.add(progress, java.awt.BorderLayout.SOUTH);
                window.setContentPane(panel);
                window.setSize(400, 240);
                window.setLocationRelativeTo(null);
                window.setVisible(true);
            });
        } catch (InterruptedException | java.lang.reflect.InvocationTargetException e) {
            throw new IllegalStateException(e);
        }
    }

    public static long load() {
        return Parts0.load() + Parts1.load() + Parts2.load() + Parts3.load() + Parts4.load() + Parts5.load();
    }

    public static void close() {
        window.dispose();
    }
}
EOF_JAVA
write_main "$src" 'com.nimbra.orbek.corvane.ui.Window.fill(frame);
            com.nimbra.orbek.corvane.parts.Splash.close();' \
  'com.nimbra.orbek.corvane.parts.Splash.show();
        System.out.println("parts: " + com.nimbra.orbek.corvane.parts.Splash.load());'
build_jar splash "$src"
echo "classes of its own: small $(unzip -l "$out/small/velmora.jar" | grep -c '\.class$'), large $(unzip -l "$out/large/velmora.jar" | grep -c '\.class$'), splash $(unzip -l "$out/splash/velmora.jar" | grep -c '\.class$')"
